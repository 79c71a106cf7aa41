// Secrets planted wherever a row could find them: no row that is collected for everybody shows one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/tools/PlanRows.h"
#include "tests/tools/ScratchMachine.h"

namespace quillsift::tools {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kKeelboot = "/System/Volumes/Keelboot";

// What only one specimen of a machine has, and what opens its locks, as CANARY; facts as KEPT.
class PlantedMachine {
 public:
  PlantedMachine() {
    plantKernelFiles();
    plantDisks();
    plantBoot();
    plantServices();
    plantEncryptedVolume();
    plantGraphics();
    plantProcesses();
    plantSettings();
    machine_.file(std::string(kKeelboot) + "/KEPT", "x");
  }
  RunResult run(const CommandRow& row) const {
    return machine_.run(row.command.program, row.command.arguments);
  }

 private:
  void plantKernelFiles() {
    machine_.file("/proc/cmdline",
                  "KEPT=1 rd.luks.key=CANARY auth_token=CANARY rootpass=CANARY wifi.psk=CANARY "
                  "systemd.set_credential=name:CANARY netroot=iscsi:me:CANARY@10.0.0.1::3260:1:x "
                  "inst.ks=https://me:CANARY@host/ks admin_pwd='CANARY CANARY'\n");
    machine_.file("/proc/modules", "KEPT 16384 1 other,, Live 0xCANARY\n");
    machine_.file("/sys/class/dmi/id/product_serial", "CANARY\n");
    machine_.file("/sys/class/dmi/id/product_uuid", "CANARY\n");
    machine_.file("/sys/class/net/eth0/address", "CANARY\n");
    machine_.file("/sys/firmware/vpd/ro/serial_number", "CANARY\n");
    machine_.file("/etc/os-release", "NAME=KEPT\nVERSION_ID=12\nSUPPORT_TOKEN=CANARY\n");
    machine_.file("/etc/machine-id", "CANARY\n");
    machine_.file("/sys/kernel/security/lsm", "KEPT");
    machine_.file("/sys/kernel/security/ima/ascii_runtime_measurements", "CANARY");
    for (const char* tool : {"aa-status", "sestatus", "auditctl", "mokutil"})
      machine_.program(tool, "echo KEPT");
    machine_.program("dmidecode", "echo CANARY");
  }
  void plantDisks() {
    machine_.file("/sys/block/sda/size", "1000\n");
    machine_.file("/sys/block/sda/device/serial", "CANARY\n");
    machine_.file("/sys/block/sda/device/wwid", "naa.CANARY\n");
    const char* listing = "case \"$*\" in *SERIAL*|*WWN*|*wwn*) echo CANARY;; esac; echo KEPT";
    machine_.program("lsblk", listing);
    machine_.program("sfdisk", listing);
    machine_.program("df", "echo 'http://me:CANARY@host/dav  1G  1G  0 100% /KEPT'");
    for (const char* tool : {"btrfs", "pvs", "vgs", "lvs", "mdadm"})
      machine_.program(tool, listing);
    machine_.program("findmnt",
                     "echo '/KEPT //host/share cifs rw,password=CANARY,user=me'; "
                     "echo '/mnt http://me:CANARY@host/dav davfs rw'");
    machine_.program("smartctl",
                     "echo 'Device Model: KEPT'\n"
                     "echo 'Serial Number:    CANARY'\n"
                     "echo 'Serial number: CANARY'\n"
                     "echo 'LU WWN Device Id: 5 000c50 CANARY'\n"
                     "echo 'Logical Unit id:      0xCANARY'\n"
                     "echo 'Namespace 1 IEEE EUI-64: CANARY'\n"
                     "echo 'Namespace 1 NGUID: CANARY'");
  }
  void plantBoot() {
    machine_.file("/sys/firmware/efi/fw_platform_size", "64\n");
    machine_.file("/boot/grub/grubenv", "");
    machine_.program("efibootmgr",
                     "printf 'Boot0000* KEPT\\tHD(1,GPT,0-1,0x8,0x3e)/File(\\\\vmlinuz)"
                     "t.o.k.e.n.=.C.A.N.A.R.Y.\\n'; echo '      data: 43 41 4e 41 52 59'");
    machine_.program("bootctl", "echo 'options: KEPT key=CANARY'");
    machine_.program("grub-editenv", "echo KEPT=1; echo superpass=CANARY");
  }
  void plantServices() {
    machine_.directory("/run/systemd/system");
    machine_.program("systemctl", "echo KEPT.service");
    machine_.program("systemd-analyze",
                     "printf -- '-> Unit KEPT.service:\\n\\tEnvironment: A=CANARY\\nB=CANARY\\n'\n"
                     "printf '\\tSetCredential: name:CANARY\\n\\tPassEnvironment: CANARY\\n'\n"
                     "printf '\\tCommand Line: /bin/x --password CANARY --api-key=CANARY KEPT\\n'");
    machine_.file("/usr/share/applications/x.desktop",
                  "[Desktop Entry]\nName=KEPT\nExec=x --token CANARY\nX-Secret=CANARY\n");
  }
  void plantEncryptedVolume() {
    machine_.program("blkid", "case \"$*\" in *crypto_LUKS*) echo /dev/sda;; *) echo KEPT;; esac");
    machine_.program(
        "cryptsetup",
        "echo 'Version: KEPT'\n"
        "printf '\\tSalt:       CA NA RY CANARY\\n\\t            CANARY\\n'\n"
        "printf '\\tDigest:     CANARY\\n\\t            CANARY\\n'\n"
        "printf '\\tMaster key: CANARY\\n\\tMK digest:  CANARY\\n\\tMK salt: CANARY\\n'\n"
        "printf '\\ttpm2-blob: CANARY\\n\\ttpm2-policy-hash: CANARY\\n'");
    machine_.program("systemd-cryptenroll", "echo KEPT password");
    for (const char* tool : {"tpm2_getcap", "tpm2_pcrread"})
      machine_.program(tool, "echo KEPT");
    for (const char* tool : {"tpm2_readpublic", "tpm2_nvread", "tpm2_getekcertificate"})
      machine_.program(tool, "echo CANARY");
    machine_.file("/dev/tpmrm0", "");
  }
  void plantGraphics() {
    machine_.file("/sys/class/drm/card0/dev", "226:0\n");
    machine_.file("/sys/class/drm/card0-HDMI-A-1/status", "KEPT\n");
    machine_.file("/sys/class/drm/card0-HDMI-A-1/edid", "CANARY");
    machine_.directory("/sys/bus/pci/devices");
    machine_.program("lspci", "echo KEPT; echo '\tCapabilities: Device Serial Number CANARY'");
    machine_.program("drm_info", "echo KEPT; echo '  serial: CANARY'");
    machine_.program("edid-decode",
                     "case \"$*\" in *--skip-hex-dump*) ;; *) echo CANARY;; esac\n"
                     "echo '  Manufacturer: KEPT'\n"
                     "echo '    Serial Number: CANARY'\n"
                     "echo \"    Display Product Serial Number: 'CANARY'\"\n"
                     "echo '    Container ID: CANARY'");
  }
  void plantProcesses() {
    const std::string process = "/proc/100/";
    machine_.file(process + "environ", "PASSWORD=CANARY");
    machine_.file(process + "cmdline", "x\0--token\0CANARY");
    const std::string thread = process + "task/100/";
    machine_.file(thread + "stat", "100 (KEPT) S 1 1 1 0 -1 4194304 0 0 0 0 1 0 0 0 20 0 1 0 5\n");
    machine_.file(thread + "syscall", "1 0xCANARY 0xCANARY\n");
    machine_.file(thread + "stack", "[<0>] do_wait+0x1/0x2\n");
    machine_.file(thread + "environ", "PASSWORD=CANARY");
    // Neither is asked for environments, the one place in their reach that holds secrets by custom.
    machine_.program("ps", "case \"$1\" in *e*) echo CANARY;; esac; echo KEPT");
    machine_.program("lsof", "echo KEPT");
    machine_.program("eu-stack", "echo KEPT");
  }
  void plantSettings() {
    machine_.program("sysctl",
                     "echo kernel.kept = KEPT\n"
                     "echo net.core.netdev_rss_key = CANARY\n"
                     "echo net.ipv4.tcp_fastopen_key = CANARY\n"
                     "echo net.ipv6.conf.eth0.stable_secret = CANARY\n"
                     "echo \"sysctl: permission denied on key 'net.ipv4.tcp_fastopen_key'\"");
    for (const char* tool : {"ls", "lsattr", "getfattr", "tar", "find", "zstd", "blockdev"})
      machine_.program(tool, "echo KEPT");
  }

  ScratchMachine machine_;
};

TEST(CanaryTest, NoSecretLeavesThroughARowForEverybody) {
  const PlantedMachine machine;
  std::size_t rows = 0;
  for (const CommandRow& row : commandRows()) {
    if (row.sensitive) continue;
    SCOPED_TRACE(row.member);
    ++rows;
    const RunResult result = machine.run(row);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("KEPT")) << "the row has read its source";
    EXPECT_THAT(result.output, Not(HasSubstr("CANARY")));
    EXPECT_THAT(result.output, Not(HasSubstr("C.A.N")));
    EXPECT_THAT(result.output, Not(HasSubstr("43 41 4e")));
  }
  EXPECT_GE(rows, 20U);
}

}  // namespace
}  // namespace quillsift::tools
