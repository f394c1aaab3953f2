// Access passwords, stored only as verifiers: the crypt string of a salted slow hash ("$y$…"), never
// the password and never a checksum. Neither the typed text nor a verifier is ever logged.
//
// Where they live (REG_SZ values): the levels' values kAccessPwdNames[0..4] under kBasePath in the
// current-user hive; the profile administrator's `AdminPwd` in the local-machine hive under the
// default section path followed by the same path again ("doubled" key), with `DefaultAdminPwd` under
// kBasePath, shipped with the installation's defaults, answering when that value is absent.
// A stored value that is not a verifier reads as none: empty, "0", an old decimal checksum (with one
// level-4 line asking to set it again) or anything unparseable.
#pragma once

#include <string>

namespace settings {

// Indexed by access level 0-4.
inline constexpr const char* kAccessPwdNames[5] = {"OperPwd", "TuningPwd", "AdminPwd", "SimulatePwd",
                                                   "EditorPwd"};

// A new verifier with a fresh salt, so one password set twice gives two verifiers. Raises
// std::invalid_argument for a password holding NUL, std::runtime_error when hashing fails.
std::string MakePasswordVerifier(const std::string& password);
// Whether the password matches; false for anything that is not a verifier. Compares in constant time.
bool VerifyPassword(const std::string& password, const std::string& verifier);
// Whether the text is a verifier of an accepted method.
bool IsPasswordVerifier(const std::string& text);

// The level's verifier; empty when none. Raises std::out_of_range outside 0-4.
std::string ReadAccessPwd(int level);
// Writes the level's verifier where ReadAccessPwd reads it. Raises std::out_of_range outside 1-4 and
// std::invalid_argument when it is not a verifier.
void WriteAccessPwd(int level, const std::string& verifier);
// Removes the level's value, which hides the level; false when there was none. std::out_of_range
// outside 1-4.
bool ClearAccessPwd(int level);
// The rules a new level password passes: the refusal's text, empty when it is accepted. The
// confirmation must equal it exactly, it must have 5 characters or more, and only digits and Latin
// letters.
std::string NewPasswordError(const std::string& password, const std::string& confirmation);

// The profile administrator's verifier; empty when none.
std::string ReadAdminPwd();
// Writes the verifier as `AdminPwd` of the doubled key; `DefaultAdminPwd` stays. Raises
// std::invalid_argument when it is not a verifier and std::runtime_error without a default profile.
void WriteAdminPwd(const std::string& verifier);

}  // namespace settings
