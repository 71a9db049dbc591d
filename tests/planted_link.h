// A symbolic link planted by another user, as an ordinary user of a shared folder would.
// POSIX only; the test must run as root to become that user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The user that plants the links.
inline constexpr const char* kOtherUser = "nobody";

// Makes the link as `user`, in a child that has become that user (and nothing more).
inline bool PlantLinkAs(const passwd& user, const std::string& target, const std::string& link) {
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = setgroups(0, nullptr) == 0 &&
                    setresgid(user.pw_gid, user.pw_gid, user.pw_gid) == 0 &&
                    setresuid(user.pw_uid, user.pw_uid, user.pw_uid) == 0 &&
                    ::symlink(target.c_str(), link.c_str()) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}
