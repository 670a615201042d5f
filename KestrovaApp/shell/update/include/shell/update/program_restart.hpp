#pragma once
// Starting the new version in place of this process once the application is gone.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::shell::update {

// Asks for `program` to replace this process after the event loop has ended.
void requestRestart(std::string program);
std::optional<std::string> pendingRestart();

using ExecFunction = std::function<int(const std::string& program, const std::vector<std::string>& args)>;

// With a restart pending: marks every descriptor above 2 close-on-exec and runs
// `program` with `args` (the original arguments). When the exec fails, the error
// goes to standard error and 1 is returned. Without one, `status` is returned.
int finishWithRestart(int status, const std::vector<std::string>& args, const ExecFunction& exec = {});

}  // namespace kestrova::shell::update
