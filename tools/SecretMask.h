#pragma once

#include <string>
#include <string_view>

namespace quillsift::tools {

// What stands where a secret stood.
inline constexpr std::string_view kMaskedValue = "(masked)";

// `text` with the values masked that are likely to be secrets. For command lines and option lists,
// which name their parts:
//  - NAME=VALUE where NAME ends in "key", "token", "psk" or "pwd" or holds "pass", "secret" or
//  "credential", in
//    any case; VALUE reaches to the next blank outside quotes
//  - "--NAME VALUE" with such a name
//  - the user and password of a URL: "https://user:word@host", "=iscsi:user:word@host"
std::string withSecretsMasked(std::string_view text);

// Whether a setting of that name is likely to hold a secret, by the rule above.
bool isSecretName(std::string_view name);

}  // namespace quillsift::tools
