// The demo operations that call the models: planning and synthesis, with the
// account's token, the provider's client and the usage report.
#include "ve_ffi/demo/demo_operations.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/demo/brief_scan.hpp"
#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/demo_requests.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/demo/demo_plan_store.hpp"
#include "ve_ffi/demo/demo_records.hpp"
#include "ve_ffi/demo/scene_finishing.hpp"

namespace ve_ffi::demo {
namespace {

namespace brain = ve_brain::demo;
using brain::llm::DemoModelClient;

spdlog::logger& demo_log() {
    static spdlog::logger& logger = ve_core::log::logger("ve_ffi");
    return logger;
}

// Changes only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Judges by the name alone, not the content: "shot.PNG" gives ".PNG", then "png", and passes. The
// size test refuses names without an extension and names that end in a bare dot.
bool is_image_extension(const std::filesystem::path& path) {
    const std::string ext = path.filename().extension().string();
    if (ext.size() < 2) return false;
    const std::string lower = ascii_lower(std::string_view(ext).substr(1));
    return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp" || lower == "gif";
}

// Canonical paths of the usable images, in the caller's order, at most eight.
std::vector<std::string> accept_reference_images(const Seq<Str>& paths) {
    std::vector<std::string> accepted;
    for (const auto& p : paths) {
        // The cap counts accepted images, not inspected paths, so unusable entries early in the
        // list do not use up places.
        if (accepted.size() == max_reference_images) break;
        char* resolved = ::realpath(p.c_str(), nullptr);
        // An unusable path is skipped rather than failing the whole plan.
        if (resolved == nullptr) continue;
        std::string canonical(resolved);
        std::free(resolved);
        struct stat st {};
        if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Tests the resolved path, so a symlink is judged by its target's extension, not its own.
        if (!is_image_extension(canonical)) continue;
        accepted.push_back(std::move(canonical));
    }
    return accepted;
}

// Builds the line that tells the model about one image. Only the file name is shown, never its
// folder, and a name that is empty or not valid UTF-8 becomes "image".
std::string reference_line(std::size_t number, const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || !ve_core::utf8::is_valid(name)) name = "image";
    return fmt::format("Reference image {} \u2014 src token {} \u2014 {}", number, reference_token(number), name);
}

// Names must match exactly; a repository without a detected stack collects nothing.
bool stack_collects_components(const std::optional<std::string>& stack) {
    static const std::set<std::string, std::less<>> frameworks{"vue",   "next",   "react",  "remix",
                                                               "astro", "svelte", "angular"};
    return stack.has_value() && frameworks.contains(*stack);
}

// The model work on the engine's runtime. Entered from one of its own threads it
// is refused instead of deadlocking: the call's unexpected failure.
template <class T>
T run_on_runtime(asio::awaitable<T> work) {
    auto outcome = ve_core::runtime::engine_runtime().block_on(std::move(work));
    // Two layers of failure meet here: this one means the work could not be run to its end, while
    // a failed model request travels inside T and is left to the caller.
    if (!outcome.has_value()) ve_core::invariant_failed(outcome.error().text());
    return std::move(*outcome);
}

// The same, started now and waited on by `get`, so the caller's own work overlaps it.
template <class T>
class StartedOnRuntime {
public:
    explicit StartedOnRuntime(asio::awaitable<T> work) {
        auto& runtime = ve_core::runtime::engine_runtime();
        // Refused up front because the caller later blocks in get or the destructor, and a blocked
        // worker could be the very thread the work needs.
        if (runtime.on_worker_thread()) ve_core::invariant_failed("a demo operation was entered from a runtime thread");
        // Shared with the completion handler, so the promise lives until the work has reported,
        // whichever side finishes first.
        auto done = std::make_shared<std::promise<T>>();
        result_ = done->get_future();
        asio::co_spawn(runtime.executor(), std::move(work), [done](std::exception_ptr e, T value) {
            if (e) done->set_exception(e);
            else done->set_value(std::move(value));
        });
    }
    // The work reads the caller's values: never leave while it runs.
    ~StartedOnRuntime() {
        // get leaves the future invalid, so this waits only when the caller returned or threw
        // before collecting the result.
        if (result_.valid()) result_.wait();
    }
    StartedOnRuntime(const StartedOnRuntime&) = delete;
    StartedOnRuntime& operator=(const StartedOnRuntime&) = delete;

    // Waits for the work; a body that threw is the call's unexpected failure.
    T get() {
        try {
            // Can be called once: it moves the result out and leaves the future without a state.
            return result_.get();
        } catch (const std::exception& e) {
            ve_core::invariant_failed(e.what());
        }
    }

private:
    std::future<T> result_;
};

// The token is kept beside the client because the usage report needs it again after the model
// work.
struct Authorised {
    std::string token;
    DemoModelClient client;
};

// Fetches the account's token first, then builds the provider's client with it; a failure of
// either ends the operation before any model request.
ve_core::expected<Authorised, FfiError> authorise(const Str& provider) {
    auto token = auth::auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(std::move(token.error()));
    auto client = make_demo_client(provider, *token);
    if (!client.has_value()) return ve_core::unexpected(std::move(client.error()));
    return Authorised{std::move(*token), std::move(*client)};
}

// Looks the plan up by id and turns a missing one into the plan_expired error, so callers may
// dereference the result once has_value holds.
ve_core::expected<PlanRef, FfiError> live_plan(const Str& plan_id) {
    PlanRef plan = demo_plan_store().find(plan_id);
    if (!plan) return ve_core::unexpected(FfiError::io(std::string(plan_expired)));
    return plan;
}

// The model's HTML is finished with the logo, repository path and reference images kept in the
// plan, which is why these are stored at planning time.
FfiDemoMock finished_mock(const brain::SceneMock& mock, const StoredPlan& plan) {
    return to_ffi_mock(mock, finish_scene_html(mock.html, plan.brief.logo, plan.repo_path, plan.reference_images));
}

}  // namespace

ve_core::expected<DemoModelClient, FfiError> make_demo_client(std::string_view provider, const std::string& token) {
    // Trimmed and lowercased, so " Gemini " selects gemini; the error text below shows this
    // normalised form.
    const std::string name = ascii_lower(ve_core::unicode::trim(provider));
    ve_brain::providers::AiProxyConfig proxy{ve_core::services::ai_proxy_url(), token};
    if (name == "gemini") return DemoModelClient::gemini(proxy);
    if (name == "kimi") return DemoModelClient::kimi(proxy);
    if (name == "glm") return DemoModelClient::glm(proxy);
    return ve_core::unexpected(
        FfiError::io(fmt::format("Unknown demo provider '{}'. Choose Gemini, Kimi, or GLM.", name)));
}

// Blocks the calling thread until the service replies or the usage_report timeout ends the
// request. The outcome is not returned, so callers cannot fail because of it.
void report_ai_usage(const std::string& token, std::uint32_t amount) {
    if (amount == 0) return;
    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = ve_core::http::account_reply_cap;
    options.timeout = ve_core::services::timeouts().usage_report;
    const ve_core::http::HttpClient client(options);
    // Doubled braces are fmt's escape for literal ones: an amount of 3 sends {"ai_generations":3}.
    auto reply = client.send_blocking(
        ve_core::http::HttpRequest::post(ve_core::services::account_api_url() + "/api/user/usage/increment")
            .header("Authorization", "Bearer " + token)
            .json(fmt::format("{{\"ai_generations\":{}}}", amount)));
    // The work it counts has succeeded already: a failed report only leaves a trace.
    if (!reply.has_value()) {
        demo_log().debug("usage report not sent: {}", reply.error().text());
    } else if (!reply->is_success()) {
        demo_log().debug("usage report answered {}", reply->status);
    }
}

// Checks the folder and authorises before the costlier work, then scans the repository, runs the
// storyboard request alongside the source reading, and stores the result for the synthesis calls.
// The director is declared after the client and brief it uses, so on an early exit its destructor
// waits before they are destroyed.
ve_core::expected<FfiDemoPlan, FfiError> demo_plan(Str repo_path, Seq<Str> reference_images, Str provider, Str request,
                                                   Seq<Str> selected_files) {
    auto root = resolve_repository(repo_path);
    if (!root.has_value()) return ve_core::unexpected(std::move(root.error()));
    std::vector<std::string> references = accept_reference_images(reference_images);
    auto work = authorise(provider);
    if (!work.has_value()) return ve_core::unexpected(std::move(work.error()));

    brain::ProductBrief brief = brain::scan_repository(*root);
    // Cut by Unicode scalars rather than bytes, so a multi-byte character is never split.
    const std::string direction(ve_core::utf8::first_scalars(ve_core::unicode::trim(request), max_request_scalars));
    brief.demo_direction = direction.empty() ? std::nullopt : std::optional<std::string>(direction);
    // Taken before the reference lines are appended, so the brief shown to the caller does not
    // contain them.
    FfiBrief shown = from_product_brief(brief);
    // Numbers start at 1: references[0] becomes image 1 and carries reference_token(1).
    for (std::size_t i = 0; i < references.size(); ++i) brief.reference_assets.push_back(reference_line(i + 1, references[i]));

    // The director works while the sources are read; `brief` is only read until then.
    StartedOnRuntime director(brain::request_storyboard(work->client, brief));
    std::vector<brain::ComponentFile> components;
    // An explicit selection takes precedence over the stack's automatic collection. Both readers
    // get the same byte budget, and when neither branch runs the plan carries the no-grounding
    // warning.
    if (!selected_files.empty()) {
        components = brain::read_selected_files(*root, selected_files, brain::grounding_budget_bytes);
    } else if (stack_collects_components(brief.stack)) {
        components = brain::collect_components(std::filesystem::path(*root), brain::grounding_budget_bytes);
    }
    // From here the director no longer reads brief, so it may be moved from below.
    auto storyboard = director.get();
    if (!storyboard.has_value()) return ve_core::unexpected(FfiError::io(std::move(storyboard.error())));

    FfiDemoPlan out;
    if (components.empty()) out.warnings.emplace_back(no_grounding_warning);
    if (!brief.logo.has_value()) out.warnings.emplace_back(no_logo_warning);
    out.provider = ascii_lower(provider);
    out.request = direction;
    out.repo_path = ve_core::utf8::lossy(*root);
    out.brief = std::move(shown);
    for (const auto& scene : *storyboard) out.scenes.push_back(to_ffi_scene(scene));
    out.component_count = static_cast<U32>(components.size());
    for (const auto& r : references) out.reference_images.push_back(ve_core::utf8::lossy(r));

    // The id is taken only now, so a failed plan uses up no counter value.
    out.id = next_plan_id();
    // The reply's scenes, component count and image paths were filled above because the moves
    // below empty their sources.
    auto stored = std::make_shared<StoredPlan>();
    stored->brief = std::move(brief);
    stored->scenes = std::move(*storyboard);
    stored->components = std::move(components);
    stored->repo_path = std::move(*root);
    stored->reference_images = std::move(references);
    stored->created = demo_plan_store().now();
    demo_plan_store().add(out.id, std::move(stored));

    // Counted only once the plan is stored; each failure above returns without reporting usage.
    report_ai_usage(work->token, 1);
    return out;
}

// Validates every scene before looking up the plan or calling a model, then synthesises all of
// them in one run. One bad scene refuses the whole call.
ve_core::expected<Seq<FfiDemoMock>, FfiError> demo_synthesize(Str plan_id, Seq<FfiDemoScene> scenes, Str provider) {
    if (scenes.empty() || scenes.size() > max_demo_scenes) {
        return ve_core::unexpected(FfiError::parse(std::string(scene_count_error)));
    }
    std::vector<brain::Scene> approved;
    for (const auto& s : scenes) {
        auto scene = validate_demo_scene(s);
        if (!scene.has_value()) return ve_core::unexpected(std::move(scene.error()));
        approved.push_back(std::move(*scene));
    }
    std::set<std::uint32_t> ids;
    for (const auto& s : approved) {
        // insert reports false for an id already in the set: ids 1, 2, 1 fail at the third scene.
        if (!ids.insert(s.id).second) return ve_core::unexpected(FfiError::parse(std::string(duplicate_scene_id)));
    }
    auto stored = live_plan(plan_id);
    if (!stored.has_value()) return ve_core::unexpected(std::move(stored.error()));
    // Works on a private copy, so the approved scenes do not show in the stored plan while the
    // models run or if they fail.
    auto plan = std::make_shared<StoredPlan>(**stored);
    stored->reset();
    plan->scenes = std::move(approved);

    auto work = authorise(provider);
    if (!work.has_value()) return ve_core::unexpected(std::move(work.error()));
    auto mocks = run_on_runtime(brain::synthesize_scenes(work->client, plan->brief, plan->scenes, plan->components));
    if (!mocks.has_value()) return ve_core::unexpected(FfiError::io(std::move(mocks.error())));

    // Reached only after synthesis succeeded; an earlier return leaves the stored plan with its
    // previous scenes.
    demo_plan_store().replace_if_present(plan_id, plan);
    // Charges one generation per mock returned, so four mocks report 4.
    report_ai_usage(work->token, static_cast<std::uint32_t>(mocks->size()));

    Seq<FfiDemoMock> out;
    out.reserve(mocks->size());
    for (const auto& mock : *mocks) out.push_back(finished_mock(mock, *plan));
    return out;
}

// Synthesises a single scene against the stored brief and components. The edited scene is used for
// this request only and is not written back to the plan.
ve_core::expected<FfiDemoMock, FfiError> demo_synthesize_scene(Str plan_id, FfiDemoScene scene, Str provider) {
    auto checked = validate_demo_scene(scene);
    if (!checked.has_value()) return ve_core::unexpected(std::move(checked.error()));
    auto plan = live_plan(plan_id);
    if (!plan.has_value()) return ve_core::unexpected(std::move(plan.error()));
    auto work = authorise(provider);
    if (!work.has_value()) return ve_core::unexpected(std::move(work.error()));

    // The reference stays valid because plan holds the stored plan until the function returns.
    const StoredPlan& p = **plan;
    auto mock = run_on_runtime(brain::synthesize_scene(work->client, p.brief, *checked, p.components));
    if (!mock.has_value()) return ve_core::unexpected(FfiError::io(std::move(mock.error())));
    report_ai_usage(work->token, 1);
    return finished_mock(*mock, p);
}

}  // namespace ve_ffi::demo
