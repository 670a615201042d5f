#pragma once
// Project folders made and looked at through the engine's C entry points, for the
// project and version-control operation tests.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "support/user_folders.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_ffi::test {

inline Outcome call_create_project(const std::string& name) {
    return call_returning(&ve_ffi_fn_create_project, arg(name));
}

inline Seq<FfiProjectRef> listed_projects() {
    auto out = call_returning(&ve_ffi_fn_list_projects);
    if (out.code != 0) throw std::runtime_error("list_projects failed");
    return result_of<Seq<FfiProjectRef>>(out);
}

// A new project through create_project; its folder path.
inline std::string created_project(const std::string& name) {
    auto out = call_create_project(name);
    if (out.code != 0) throw std::runtime_error("create_project failed: " + error_of(out).message);
    return result_of<FfiProjectRef>(out).path;
}

// Writes `project` as the folder's working file, the way a save leaves it.
inline void write_working_file(const std::filesystem::path& folder, const ve_core::Project& project) {
    auto opened = ve_project::load_project_vesk(folder);
    if (!opened.has_value()) throw std::runtime_error("open: " + opened.error().message);
    auto saved = opened->session->save_project(project);
    if (!saved.has_value()) throw std::runtime_error("save: " + saved.error().message);
}

// The sessions the registry holds for a folder, forgotten when the test ends.
struct ForgetSessions {
    std::string path;
    ~ForgetSessions() {
        drop_sessions(path);
    }
};

// Trials of a race test: `quick` in the test command, `variable` when set
// (tools/kestrova soak store, soak writers).
inline int soak_trials(int quick, const char* variable = "KESTROVA_SOAK_TRIALS") {
    const char* soak = std::getenv(variable);
    const int asked = soak != nullptr ? std::atoi(soak) : 0;
    return asked > 0 ? asked : quick;
}

inline std::vector<std::string> file_names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ve_ffi::test
