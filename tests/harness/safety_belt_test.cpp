// The path safety belt: each refusal class with its code and message, the order of the rules,
// and the paths that must stay allowed.
#include <gtest/gtest.h>

#include "harness/safety_belt.h"

namespace tolva::harness {
namespace {

// Feeds check_red_path from two tables, one of paths that must be refused and one of paths that
// must pass. A refused row fixes the code, the full message and the echoed path, while a passing
// row only needs an empty result. The test bodies know no rule themselves, so a new rule is
// covered by adding rows: one that hits it and, in the second table, a near miss that must not.
struct RefusedCase {
  // Serves as input and as the expected refusal path, so backslashes, drive letter and upper case
  // must come back as they were given.
  const char* path;
  const char* code;
  // The name between backticks is lower case with forward slashes even when the path is not:
  // `C:\WINDOWS\System32` is reported as `/windows`, and `Passwords.KDBX` as `passwords.kdbx`.
  const char* message;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, GivesCodeMessageAndPathUnchanged) {
  const auto& c = GetParam();
  auto refusal = check_red_path(c.path);
  // Stops the case here when nothing was refused, since the lines below dereference the optional.
  ASSERT_TRUE(refusal.has_value()) << c.path;
  EXPECT_EQ(refusal->code, c.code);
  EXPECT_EQ(refusal->message, c.message);
  EXPECT_EQ(refusal->path, c.path);
}

// A colon directly after the drive letter passes when a separator follows it, so
// `C:\docs\report.docx:secret` is refused for its second colon and a bare `C:` for having nothing
// after the first. In the last row both `.aws` and `id_rsa` look sensitive, and the message must
// name `.aws` because it comes first in the path.
INSTANTIATE_TEST_SUITE_P(
    Rules, Refused,
    ::testing::Values(
        RefusedCase{"C:\\WINDOWS\\System32\\drivers\\etc\\hosts", "system_path",
                    "Доступ к системному каталогу Windows `/windows` запрещён"},
        RefusedCase{"d:/Program Files (x86)/app/a.docx", "system_path",
                    "Доступ к системному каталогу Windows `/program files (x86)` запрещён"},
        RefusedCase{"C:\\docs\\report.docx:secret", "ntfs_ads", "Альтернативные потоки NTFS (ADS, символ `:`) запрещены"},
        RefusedCase{"notes.txt:stream", "ntfs_ads", "Альтернативные потоки NTFS (ADS, символ `:`) запрещены"},
        RefusedCase{"C:", "ntfs_ads", "Альтернативные потоки NTFS (ADS, символ `:`) запрещены"},
        RefusedCase{"/etc", "system_path", "Доступ к системному каталогу ОС `/etc` запрещён"},
        RefusedCase{"/ETC/passwd", "system_path", "Доступ к системному каталогу ОС `/etc` запрещён"},
        RefusedCase{"/lib32/x", "system_path", "Доступ к системному каталогу ОС `/lib32` запрещён"},
        RefusedCase{"/libx32", "system_path", "Доступ к системному каталогу ОС `/libx32` запрещён"},
        RefusedCase{"/var/lib/dpkg/status", "system_path", "Доступ к системному каталогу ОС `/var` запрещён"},
        RefusedCase{"/var", "system_path", "Доступ к системному каталогу ОС `/var` запрещён"},
        RefusedCase{"/Library/Keychains/login.keychain", "system_path",
                    "Доступ к системному каталогу ОС `/library/keychains` запрещён"},
        RefusedCase{"/home/u/.SSH/config", "secret_path", "Доступ к каталогу ключей/секретов `.ssh` запрещён"},
        RefusedCase{"/home/u/app/.env.local", "secret_path", "Доступ к файлам `.env*` запрещён"},
        RefusedCase{"/home/u/.git-credentials", "secret_path", "Доступ к файлу учётных данных `.git-credentials` запрещён"},
        RefusedCase{"/home/u/.pgpass", "secret_path", "Доступ к файлу учётных данных `.pgpass` запрещён"},
        RefusedCase{"D:\\Vault\\Passwords.KDBX", "secret_path", "Доступ к базе паролей KeePass `passwords.kdbx` запрещён"},
        RefusedCase{"/home/u/tdata/key_datas", "secret_path", "Доступ к данным сессии Telegram Desktop (`tdata`) запрещён"},
        RefusedCase{"/home/u/.docker/config.json", "secret_path", "Доступ к облачным ключам и конфигам авторизации запрещён"},
        RefusedCase{"/Users/u/Library/Application Support/Google/Chrome/Default/History", "browser_profile",
                    "Доступ к профилям и куки браузеров запрещён"},
        RefusedCase{"/tmp/export/Cookies", "browser_profile", "Доступ к файлу браузера `cookies` запрещён"},
        RefusedCase{"/srv/1Cv8Bases/Buh/1Cv8.1CD", "onec_database",
                    "Доступ к базам и конфигурации 1С (`1cv8bases`) запрещён"},
        RefusedCase{"/home/u/.thunderbird/profile/Inbox", "mail_storage",
                    "Доступ к локальному хранилищу почты (`thunderbird`) запрещён"},
        RefusedCase{"/home/u/backup/archive.MBOX", "mail_storage", "Доступ к локальному почтовому архиву `archive.mbox` запрещён"},
        // The user's own key stores: the login keychain under the home folder's Library (the
        // system-folder rule sees only the one at the root) and the keyrings of the Secret Service.
        RefusedCase{"/Users/u/Library/Keychains/login.keychain-db", "secret_path",
                    "Доступ к каталогу ключей/секретов `keychains` запрещён"},
        RefusedCase{"/home/u/.local/share/keyrings/login.keyring", "secret_path",
                    "Доступ к каталогу ключей/секретов `keyrings` запрещён"},
        // An earlier segment decides before a later one, whatever the row.
        RefusedCase{"/x/.aws/id_rsa", "secret_path", "Доступ к каталогу ключей/секретов `.aws` запрещён"}));

class Allowed : public ::testing::TestWithParam<const char*> {};

TEST_P(Allowed, PassesTheBelt) { EXPECT_FALSE(check_red_path(GetParam()).has_value()) << GetParam(); }

// Near misses of the refused rows. Names match as whole segments, so `/etcetera` is not `/etc` and
// `tdata-notes.txt` is not `tdata`; `.envelope` is not caught by the rule that stops `.env.local`.
// `/var/tmp` and `/var/home` are exceptions inside the refused `/var`. Key store folders count
// only under their usual parents: `Keychains` without `Library` above it and `share/keyrings`
// without `.local` both pass. The empty path passes too.
INSTANTIATE_TEST_SUITE_P(Paths, Allowed,
                         ::testing::Values("", "C:\\Users\\x\\Documents\\budget.xlsx", "/etcetera/a.docx",
                                           "/usrdata/a", "/var/tmp/report.docx", "/var/home/u/a.xlsx", "/variant/a",
                                           "/home/u/.envelope/a.txt", "/home/u/docs/tdata-notes.txt",
                                           "/home/u/lib/a.csv", "reports/q1.xlsx", "/home/u/Keychains/list.docx",
                                           "/home/u/share/keyrings/notes.txt"));

}  // namespace
}  // namespace tolva::harness
