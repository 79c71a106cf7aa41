#include <gtest/gtest.h>

#include "tools/SecretMask.h"

namespace quillsift::tools {
namespace {

TEST(SecretMaskTest, MasksValuesOfKeysTokensAndPasswords) {
  EXPECT_EQ(withSecretsMasked("rd.luks.key=CANARY quiet"), "rd.luks.key=(masked) quiet");
  EXPECT_EQ(withSecretsMasked("auth_TOKEN=CANARY"), "auth_TOKEN=(masked)");
  EXPECT_EQ(withSecretsMasked("a=1 netpassword2=CANARY b=2"), "a=1 netpassword2=(masked) b=2");
  EXPECT_EQ(withSecretsMasked("client_secret=CANARY"), "client_secret=(masked)");
  EXPECT_EQ(withSecretsMasked("wifi.psk=CANARY admin_pwd=CANARY"),
            "wifi.psk=(masked) admin_pwd=(masked)");
}

TEST(SecretMaskTest, LeavesOtherSettingsAlone) {
  const char* line = "root=UUID=12-34 ro quiet keyboard=de mitigations=auto,nosmt -- --verbose x";
  EXPECT_EQ(withSecretsMasked(line), line);
  EXPECT_EQ(withSecretsMasked("key= next"), "key= next");
  EXPECT_EQ(withSecretsMasked(""), "");
}

TEST(SecretMaskTest, TakesCommasAsPartOfTheValue) {
  EXPECT_EQ(withSecretsMasked("rw,password=CAN,ARY ro"), "rw,password=(masked) ro");
}

TEST(SecretMaskTest, FollowsQuotesWhereverTheyOpen) {
  EXPECT_EQ(withSecretsMasked("key=\"CANARY WORDS\" ro"), "key=(masked) ro");
  EXPECT_EQ(withSecretsMasked("key=CAN\"ARY WORDS\" ro"), "key=(masked) ro");
  EXPECT_EQ(withSecretsMasked("\"key=CANARY WORDS\" ro"), "\"key=(masked) ro");
  EXPECT_EQ(withSecretsMasked("key='CANARY WORDS"), "key=(masked)");
}

TEST(SecretMaskTest, MasksTheWordBehindAnOption) {
  EXPECT_EQ(withSecretsMasked("init --auth-token CANARY --port 1"),
            "init --auth-token (masked) --port 1");
  EXPECT_EQ(withSecretsMasked("init --no-pass --port 1"), "init --no-pass --port 1");
}

TEST(SecretMaskTest, MasksTheUserPartOfAnAddress) {
  EXPECT_EQ(withSecretsMasked("url=https://me:CANARY@host/p?q=a@b"),
            "url=https://(masked)@host/p?q=a@b");
  EXPECT_EQ(withSecretsMasked("url=https://host/p"), "url=https://host/p");
  EXPECT_EQ(withSecretsMasked("netroot=iscsi:me:CANARY@10.0.0.1::3260:1:name"),
            "netroot=iscsi:(masked)@10.0.0.1::3260:1:name");
}

}  // namespace
}  // namespace quillsift::tools
