// Cost of keeping a long chat history: a project of 50 chats of 100 messages each,
// every chat with a 400 KB snapshot of the engine's memory (about 20 MB on disk).
//
// Encoding and the atomic write run on the save queue; what a save and a switch
// between two such chats cost the main thread is measured as that thread's own
// processor time (waiting for the workers is not counted), reported as manual time.

#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_files.hpp"
#include "assistant/chat_history.hpp"
#include "fake_engine.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "manual_scheduler.hpp"
#include "peak_memory.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <future>
#include <string>

namespace {

using namespace kestrova::assistant;
namespace fake = kestrova::ve_ffi::fake;

constexpr int chatCount = 50;
constexpr int messagesPerChat = 100;
constexpr std::size_t snapshotBytes = 400 * 1024;

std::string snapshotText(char fill) {
    std::string s = "[{\"role\":\"system\",\"content\":\"";
    s.append(snapshotBytes - s.size() - 4, fill);
    s += "\"}]";
    return s;
}

QList<Chat> makeChats() {
    QList<Chat> chats;
    for (int c = 0; c < chatCount; ++c) {
        Chat chat;
        chat.id = QUuid::createUuid();
        chat.title = QStringLiteral("Chat %1").arg(c);
        chat.updated = QDateTime::fromSecsSinceEpoch(1765000000 + c, Qt::UTC);
        for (int m = 0; m < messagesPerChat; ++m) {
            ChatMsg msg;
            msg.id = QUuid::createUuid();
            msg.role = m % 2 == 0 ? ChatRole::user : ChatRole::assistant;
            msg.text = QStringLiteral("Message %1 of chat %2: move the beach shot to 0:12 and fade the music "
                                      "out over the last two seconds, then add a title card.")
                           .arg(m)
                           .arg(c);
            chat.messages.push_back(std::move(msg));
        }
        chat.brainSnapshot = QString::fromStdString(snapshotText(static_cast<char>('a' + c % 26)));
        chats.push_back(std::move(chat));
    }
    return chats;
}

const QList<Chat>& history() {
    static const QList<Chat> chats = makeChats();
    return chats;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void waitFor(kestrova::editor_model::SaveQueue& queue) {
    std::promise<void> reached;
    queue.submit([&reached] { reached.set_value(); });
    reached.get_future().wait();
}

void BM_EncodeChats(benchmark::State& state) {
    const auto& chats = history();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = encodeChats(chats);
        bytes = encoded->size();
        benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeChats)->Unit(benchmark::kMillisecond);

// Encoding and the atomic replacement of the file together: the worker's part of a save.
void BM_WriteChatFile(benchmark::State& state) {
    QTemporaryDir dir;
    const auto& chats = history();
    const std::size_t start = kestrova_bench::reset_peak();
    for (auto _ : state) {
        auto written = writeChats(dir.path(), chats);
        if (!written) state.SkipWithError(written.error().message.toStdString().c_str());
    }
    state.counters["peak_MB_over_start"] = static_cast<double>(kestrova_bench::peak_kib() - start) / 1024.0;
}
BENCHMARK(BM_WriteChatFile)->Unit(benchmark::kMillisecond)->Iterations(10);

struct OpenProject {
    OpenProject() {
        fake::reset();
        fake::set_logging(false);
        fake::script_result("brain_export_conversation", [] {
            const std::string s = snapshotText('z');
            return fake::Bytes(s.begin(), s.end());
        }());
        auto written = writeChats(dir.path(), history());
        (void)written;
        chats.attachUi(&ui);
        chats.setSignedIn(true);
        chats.readChats(dir.path());
        chats.loadAiIndexed();
        chats.restoreLatestChat();
        settle();
    }
    void settle() {
        engine.drain();
        clock->advance(ChatHistory::writeSpacing.count());
        waitFor(files);
    }

    QTemporaryDir dir;
    std::shared_ptr<kestrova::editor_model::testing::ManualScheduler> clock =
        std::make_shared<kestrova::editor_model::testing::ManualScheduler>();
    kestrova::editor_model::SaveQueue files{"kestrova.chats"};
    EngineConversation engine;
    AssistantUiState ui;
    ChatHistory chats{ChatHistory::Services{clock, &files, &engine}};
};

// The rest of a save: the export's result taken and the write handed to the queue
// on this thread (waiting sleeps, so only that handling counts), then the write
// itself, untimed.
void finishSave(benchmark::State& state, OpenProject& project, double mainSoFar) {
    const double t0 = threadSeconds();
    project.engine.drain();
    project.clock->advance(ChatHistory::writeSpacing.count());
    state.SetIterationTime(mainSoFar + threadSeconds() - t0);
    state.PauseTiming();
    waitFor(project.files);
    state.ResumeTiming();
}

// One save of the current chat after a new message: the main thread's share (the
// save itself, taking the export's result and handing the write to the queue).
void BM_SaveMainThread(benchmark::State& state) {
    OpenProject project;
    const std::size_t start = kestrova_bench::reset_peak();
    for (auto _ : state) {
        ChatMsg msg;
        msg.id = QUuid::createUuid();
        msg.role = ChatRole::user;
        msg.text = QStringLiteral("one more change");
        const double t0 = threadSeconds();
        project.ui.messages()->append(std::move(msg));
        project.chats.persistCurrentChat();
        const double main = threadSeconds() - t0;
        finishSave(state, project, main);
    }
    state.counters["peak_MB_over_start"] = static_cast<double>(kestrova_bench::peak_kib() - start) / 1024.0;
}
BENCHMARK(BM_SaveMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Switching between two chats of the history, back and forth: the main thread's share.
void BM_SwitchMainThread(benchmark::State& state) {
    OpenProject project;
    const Chat first = project.ui.chats()[0];
    const Chat second = project.ui.chats()[1];
    bool toFirst = false;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        project.chats.switchTo(toFirst ? first : second);
        const double main = threadSeconds() - t0;
        finishSave(state, project, main);
        toFirst = !toFirst;
    }
}
BENCHMARK(BM_SwitchMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kestrova::ve_ffi::ensure_interface();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
