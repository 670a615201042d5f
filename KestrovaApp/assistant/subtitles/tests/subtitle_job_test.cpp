// The subtitle job as the editor runs it: a real session on the hand-moved clock,
// media written by the media kit's fixture writer, and the stand-in engine (or a
// scripted transcription where each file needs words of its own).
#include "assistant/subtitles/subtitle_job.hpp"
#include "media_fixtures.hpp"
#include "session_test_support.hpp"
#include "temp_dir.hpp"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrova::assistant {
namespace subtitle_job_tests {

namespace et = editor_model::testing;
namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
namespace fx = kestrova::mediakit::fixtures;
using editor_model::MediaKind;

// For expected texts with a curly apostrophe or an ellipsis, written as escapes. The text must end
// in a zero, because no length is passed.
QString u(const char16_t* text) { return QString::fromUtf16(text); }

ffi::FfiTranscriptWord word(const char* text, double start, double end) { return {text, start, end}; }

// Lists one level of the folder, in no particular order, so callers look at the count or take the
// first name after checking that there is just one.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// One call of the scripted transcription.
struct Heard {
    std::string audioPath;
    std::string mimeType;
    // Noted during the call, because the job has deleted the extract by the time a test can look.
    bool fileThere = false;
    bool onMainThread = false;
};

// Runs the job against a real session. A test calls project() to load a timeline, then makeJob(),
// which takes the session pointer that must exist by then, then run(), which starts the job and
// pumps events until it is idle. The scripted transcription fills heard from the job's thread, and
// tests read it once the job has finished.
class SubtitleJobTest : public et::SessionTest {
protected:
    // The media files are encoded once for the whole suite, as the tests just read them.
    static void SetUpTestSuite() {
        media = new fx::TempDir();
        fx::Video talk;
        talk.seconds = 15;
        talk.sound = fx::Tone{};
        ASSERT_EQ(fx::write_video(mediaPath("talk.mp4"), talk), "");
        // Copied from talk to keep its tone, then given PCM sound in a mov container, so the sound
        // cannot be passed on as AAC.
        fx::Video pcm = talk;
        pcm.seconds = 3;
        pcm.container = "mov";
        pcm.sound_codec = "pcm_s16le";
        ASSERT_EQ(fx::write_video(mediaPath("pcm.mov"), pcm), "");
        // No sound is set, so there is nothing to extract from this file and its transcription
        // counts as failed.
        fx::Video mute;
        mute.seconds = 2;
        ASSERT_EQ(fx::write_video(mediaPath("mute.mp4"), mute), "");
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    static std::string mediaPath(const std::string& name) { return media->file(name); }

    void TearDown() override {
        // The job goes before the base class tears down, because it holds a bare pointer to the
        // session and callbacks that write to this fixture.
        job.reset();
        et::SessionTest::TearDown();
    }

    // A project of the given media (id, file) and video clips (id, media id,
    // start, duration, source in-point).
    struct ClipSpec {
        const char* id;
        const char* mediaId;
        double start;
        double duration;
        // Seconds into the file at which the clip begins; words are matched against the range from
        // here to here plus the duration at normal speed.
        double sourceIn;
        std::string kind = "video";
        int track = 0;
    };
    // Clips may name a media id that is missing from items; that is how the tests make a clip
    // whose media is gone.
    void project(const std::vector<std::pair<const char*, std::string>>& items, const std::vector<ClipSpec>& clips) {
        ffi::FfiTimeline t;
        t.name = "Talk";
        t.frame_rate = 25;
        t.width = 1280;
        t.height = 720;
        // Each item is recorded as a 15 s video whatever the file's real length, so the clips must
        // stay within the real one: 3 s for pcm.mov and 2 s for mute.mp4.
        for (const auto& [id, path] : items) t.media.push_back(et::mediaRecord(id, path, "item", "video", 15));
        for (const ClipSpec& c : clips) {
            auto record = et::clipRecord(c.id, c.mediaId, c.kind);
            record.start = c.start;
            record.duration = c.duration;
            record.source_in = c.sourceIn;
            record.track = c.track;
            t.clips.push_back(record);
        }
        loadedWithItem(t);
    }

    // A job over the session whose transcription answers each call with the next
    // scripted result (an empty optional being a failure); with none scripted, the
    // stand-in engine answers.
    void makeJob(bool signedIn = true, std::vector<std::optional<TranscriptWords>> script = {}) {
        // Kept in the fixture because the transcription callback reads it after this function has
        // returned. The record in heard is not cleared here, so a test that scripts a new job
        // after earlier calls must clear it first.
        scripted = std::move(script);
        SubtitleServices services;
        services.session = session.get();
        services.signedIn = [signedIn] { return signedIn; };
        services.openSettings = [this] { ++settingsOpened; };
        // The status text is cleared through this scheduler, so it stays put until a test advances
        // the clock.
        services.scheduler = clock;
        services.tempFolder = QString::fromStdString(temp.path().string());
        if (!scripted.empty()) {
            services.transcribe = [this](const std::string& path, const std::string& mime) -> TranscribeResult {
                // The call arrives on the job's thread, so the record is changed under a lock.
                std::lock_guard lock(heardMutex);
                heard.push_back({path, mime, std::filesystem::exists(path), QThread::currentThread() == qApp->thread()});
                // This call has just been recorded, so its index is the size less one: the first
                // call takes entry 0, the second entry 1.
                const std::size_t n = heard.size() - 1;
                // A call beyond the end of the script fails in the same way as an empty entry.
                if (n < scripted.size() && scripted[n]) return *scripted[n];
                return ve_core::unexpected(ffi::CallError(ffi::FfiError::Io("service down")));
            };
        }
        job = std::make_unique<SubtitleJob>(std::move(services));
    }

    // Asks for captions and lets the job run to its end; returns what it announced.
    QStringList run() {
        QStringList said;
        job->generateSubtitles([&said](const QString& text) { said << text; });
        waitUntilIdle();
        return said;
    }
    void waitUntilIdle() {
        // The finished work comes back as a queued call, so without pumping events the job would
        // never turn idle. The limit is 6000 rounds of 5 ms, about 30 s, after which the assertion
        // fails instead of the test hanging.
        for (int i = 0; i < 6000 && job->generatingSubs(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        ASSERT_FALSE(job->generatingSubs());
        settle();
    }

    // Tells captions from a project's own text clips by the font size of 42 that the caption
    // builder sets.
    QList<editor_model::TimelineClip> captions() const {
        QList<editor_model::TimelineClip> out;
        for (const auto& c : model.clips()) {
            if (c->kind == MediaKind::text && c->fontSize == 42) out.append(c);
        }
        return out;
    }

    static fx::TempDir* media;
    // Fresh for each test and used for the job's extracts alone; the media lives elsewhere, so any
    // name found here is an extract.
    fx::TempDir temp;
    std::unique_ptr<SubtitleJob> job;
    std::vector<std::optional<TranscriptWords>> scripted;
    std::mutex heardMutex;
    std::vector<Heard> heard;
    // Counts how often the job asked for the settings, which it does when no one is signed in.
    int settingsOpened = 0;
};
fx::TempDir* SubtitleJobTest::media = nullptr;

constexpr const char* talkId = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
constexpr const char* pcmId = "1A2B3C4D-0000-4000-8000-000000000001";
constexpr const char* muteId = "5A2B3C4D-0000-4000-8000-000000000005";
// No test lists this id among its media, so a clip that uses it has no media item.
constexpr const char* goneId = "6A2B3C4D-0000-4000-8000-000000000006";

// Holds the engine call to look at the job midway, then releases it and checks the captions, the
// single call, the cleanup and the undo.
TEST_F(SubtitleJobTest, OneFileIsTranscribedOnceAndEachClipTakesItsOwnRange) {
    // Two clips cut from one file: 0-4 s and 10-14 s of it, back to back.
    project({{talkId, mediaPath("talk.mp4")}},
            {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 4, 0},
             {"3A2B3C4D-0000-4000-8000-000000000003", talkId, 4, 4, 10}});
    // Given out of order on purpose. "hello." at 1.0 s falls in the first clip and stays at 1.0.
    // "world." at 11.0 s falls in the second, at 4 + (11 - 10) = 5.0. "unused." at 6.0 s lies in
    // neither range, 0-4 or 10-14.
    const std::vector<ffi::FfiTranscriptWord> words{word("world.", 11.0, 11.5), word("hello.", 1.0, 1.5),
                                                    word("unused.", 6.0, 6.5)};
    fake::script_result("transcribe_audio", et::bytesOf(words));
    makeJob();
    // Must come before the job starts, or the call could finish before the checks below see it in
    // progress.
    fake::hold("transcribe_audio");

    QStringList said;
    job->generateSubtitles([&said](const QString& text) { said << text; });
    EXPECT_TRUE(job->generatingSubs());
    EXPECT_EQ(job->subtitleStatus(), u(u"Transcribing audio\u2026"));
    // Sleeping is enough here, without pumping events: the extraction and the engine call run off
    // the main thread.
    for (int i = 0; i < 6000 && fake::held_calls("transcribe_audio") == 0; ++i) QThread::msleep(5);
    ASSERT_EQ(fake::held_calls("transcribe_audio"), 1);
    // The extract is in the temporary folder while the engine reads it.
    ASSERT_EQ(namesIn(temp.path()).size(), 1u);
    EXPECT_EQ(std::filesystem::path(namesIn(temp.path())[0]).extension(), ".m4a");

    // A second request while the first runs does nothing and says nothing.
    QStringList second;
    // The first call is still held at this point, so the two requests are certain to overlap.
    job->generateSubtitles([&second](const QString& text) { second << text; });
    fake::release("transcribe_audio");
    waitUntilIdle();
    EXPECT_TRUE(second.isEmpty());

    EXPECT_EQ(said, QStringList{QStringLiteral("Added 2 captions across 2 clips.")});
    EXPECT_EQ(job->subtitleStatus(), QStringLiteral("Added 2 captions across 2 clips."));
    const auto made = captions();
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0]->text, QStringLiteral("hello."));
    EXPECT_DOUBLE_EQ(made[0]->start, 1.0);
    EXPECT_EQ(made[1]->text, QStringLiteral("world."));
    EXPECT_DOUBLE_EQ(made[1]->start, 5.0);
    // The video clips are on lane 0, so the captions take the lane above.
    EXPECT_EQ(made[0]->track, 1);
    EXPECT_EQ(made[1]->track, 1);

    // One engine call, off the main thread, with the copied sound; the extract is gone.
    const auto calls = fake::calls();
    int transcriptions = 0;
    for (const auto& call : calls) {
        // The log holds other engine calls too, such as the saving of the timeline.
        if (call.function != "ve_ffi_fn_transcribe_audio") continue;
        ++transcriptions;
        EXPECT_NE(call.thread, "");
        EXPECT_EQ(call.thread, "kestrova.subs");
        ASSERT_EQ(call.args.size(), 2u);
        // The second argument is the MIME type, matching the .m4a extract seen earlier.
        EXPECT_EQ(std::string(call.args[1].bytes.begin(), call.args[1].bytes.end()), "audio/m4a");
    }
    EXPECT_EQ(transcriptions, 1);
    EXPECT_TRUE(namesIn(temp.path()).empty());
    // The captions reach the engine's saved timeline.
    EXPECT_GE(et::countCalls("save_timeline"), 1);

    // One undo takes every caption of the job away.
    model.undo();
    EXPECT_TRUE(captions().isEmpty());
    // The two video clips remain, so the undo step covers the captions and not the loading of the
    // project.
    EXPECT_EQ(model.clips().size(), 2);
}

// PCM sound goes out as a WAV file with the matching MIME type, where the AAC of talk.mp4 goes as
// .m4a.
TEST_F(SubtitleJobTest, SoundThatIsNotAacGoesAsWav) {
    project({{pcmId, mediaPath("pcm.mov")}}, {{"2A2B3C4D-0000-4000-8000-000000000002", pcmId, 0, 3, 0}});
    makeJob(true, {TranscriptWords{word("hi.", 0.5, 1.0)}});
    // The word "captions" stays plural for a count of one, while "clip" follows its number.
    EXPECT_EQ(run(), QStringList{QStringLiteral("Added 1 captions across 1 clip.")});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].mimeType, "audio/wav");
    EXPECT_EQ(std::filesystem::path(heard[0].audioPath).extension(), ".wav");
    EXPECT_EQ(std::filesystem::path(heard[0].audioPath).parent_path(), temp.path());
    EXPECT_TRUE(heard[0].fileThere);
    EXPECT_FALSE(heard[0].onMainThread);
    EXPECT_TRUE(namesIn(temp.path()).empty());
}

// Runs the whole job once per row and checks the announced text, the status, the number of
// captions and the undo state.
TEST_F(SubtitleJobTest, OutcomeTexts) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> items;
        std::vector<ClipSpec> clips;
        // One entry for each file that reaches transcription, in call order. A file without sound
        // uses up no entry, so the row with talk.mp4 and mute.mp4 scripts just one.
        std::vector<std::optional<TranscriptWords>> script;
        QString said;
        int captionCount;
    };
    const std::string talk = mediaPath("talk.mp4");
    const std::string pcm = mediaPath("pcm.mov");
    // The full stops make each word a caption of its own, so this list yields three and the next
    // one two, which gives the five of the first row.
    const TranscriptWords three{word("one.", 0.5, 0.8), word("two.", 1.0, 1.2), word("three.", 1.5, 1.8)};
    const TranscriptWords two{word("four.", 0.5, 0.8), word("five.", 1.0, 1.2)};
    // The rows also fix which text wins. Any caption made gives the "Added" text, even if another
    // file failed. With no captions, one failed file is enough for the "transcribe" text, even
    // when another file was merely silent. "No speech" is left for runs where each transcription
    // succeeded but no word fell in a clip.
    const Case cases[] = {
        {"five captions from two files",
         {{talkId, talk}, {pcmId, pcm}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", pcmId, 3, 3, 0}},
         {three, two},
         QStringLiteral("Added 5 captions across 2 clips."),
         5},
        {"the clip count counts clips whose file failed; the captions the rest",
         {{talkId, talk}, {muteId, mediaPath("mute.mp4")}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", muteId, 3, 2, 0}},
         {three},
         QStringLiteral("Added 3 captions across 2 clips."),
         3},
        {"a video clip whose media item is gone is neither transcribed nor counted",
         {{talkId, talk}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", goneId, 3, 2, 0}},
         {two},
         QStringLiteral("Added 2 captions across 1 clip."),
         2},
        {"empty word lists are no speech",
         {{talkId, talk}, {pcmId, pcm}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", pcmId, 3, 3, 0}},
         {TranscriptWords{}, TranscriptWords{}},
         QStringLiteral("No speech found in the clip(s)."),
         0},
        {"every transcription failing",
         {{talkId, talk}, {pcmId, pcm}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", pcmId, 3, 3, 0}},
         {std::nullopt, std::nullopt},
         u(u"Couldn\u2019t transcribe the audio."),
         0},
        {"a file without sound, and no words elsewhere",
         {{talkId, talk}, {muteId, mediaPath("mute.mp4")}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
          {"3A2B3C4D-0000-4000-8000-000000000003", muteId, 3, 2, 0}},
         {TranscriptWords{}},
         u(u"Couldn\u2019t transcribe the audio."),
         0},
        {"words outside every clip's range",
         {{talkId, talk}},
         {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0}},
         {TranscriptWords{word("later.", 9.0, 9.5)}},
         QStringLiteral("No speech found in the clip(s)."),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is indexed by the number of calls recorded, so leftovers from the previous
        // row would shift it.
        heard.clear();
        project(c.items, c.clips);
        // Read after loading and before the job, because the model is shared by the rows and may
        // already hold undo steps.
        const bool couldUndo = model.canUndo();
        makeJob(true, c.script);
        EXPECT_EQ(run(), QStringList{c.said});
        EXPECT_EQ(job->subtitleStatus(), c.said);
        EXPECT_EQ(captions().size(), c.captionCount);
        // The timeline changes, in an undo step, only when captions were made.
        EXPECT_EQ(model.canUndo(), couldUndo || c.captionCount > 0);
        EXPECT_TRUE(namesIn(temp.path()).empty());
        for (const Heard& h : heard) EXPECT_FALSE(h.onMainThread);
        // The job goes before the session it points to. The model outlives both, so its clips are
        // emptied to keep one row's captions out of the next row's count.
        job.reset();
        session.reset();
        model.setClips({});
    }
}

// The first clip has media but is audio; the second is video but its media id has no item. Neither
// counts as a clip to caption.
TEST_F(SubtitleJobTest, NothingToCaptionOrNoOneSignedIn) {
    // An audio clip alone, and a text clip: no video clip with a media item.
    project({{pcmId, mediaPath("pcm.mov")}},
            {{"2A2B3C4D-0000-4000-8000-000000000002", pcmId, 0, 3, 0, "audio"},
             {"3A2B3C4D-0000-4000-8000-000000000003", goneId, 0, 3, 0, "video"}});
    makeJob(true, {TranscriptWords{}});
    EXPECT_EQ(run(), QStringList{u(u"There\u2019s no video clip to caption.")});
    // The status differs from the announcement: it gives a hint, and goes away by itself.
    EXPECT_EQ(job->subtitleStatus(), QStringLiteral("Add a video clip first."));
    EXPECT_TRUE(heard.empty());
    // The clearing comes due at exactly 4000 on the hand-moved clock, so one step earlier the text
    // must still be there.
    clock->advance(3999);
    EXPECT_EQ(job->subtitleStatus(), QStringLiteral("Add a video clip first."));
    clock->advance(1);
    EXPECT_EQ(job->subtitleStatus(), QString());

    // The project still has no clip to caption, yet the answer is about signing in, so that check
    // comes first.
    makeJob(false, {TranscriptWords{}});
    EXPECT_EQ(run(), QStringList{QStringLiteral("Sign in to use AI subtitles.")});
    // Still one after both runs: the signed-in run did not open the settings.
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(job->subtitleStatus(), QString());
    EXPECT_FALSE(job->generatingSubs());
    EXPECT_TRUE(heard.empty());
}

// The first outcome is due to be cleared at 4000. The second job starts at 2000 and the clock then
// moves to 4500, past that moment, with the new status intact. The second outcome is shown from
// 4500 and goes at 8500.
TEST_F(SubtitleJobTest, AnEarlierJobsClearingLeavesALaterJobsStatus) {
    project({{talkId, mediaPath("talk.mp4")}}, {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0}});
    makeJob(true, {TranscriptWords{word("first.", 0.5, 1.0)}, TranscriptWords{word("second.", 1.5, 2.0)}});
    EXPECT_EQ(run(), QStringList{QStringLiteral("Added 1 captions across 1 clip.")});
    clock->advance(2000);
    // The second job runs while the first one's clearing comes due.
    QStringList said;
    job->generateSubtitles([&said](const QString& text) { said << text; });
    // 2000 + 2500 passes the first job's 4000.
    clock->advance(2500);
    EXPECT_EQ(job->subtitleStatus(), u(u"Transcribing audio\u2026"));
    waitUntilIdle();
    EXPECT_EQ(said, QStringList{QStringLiteral("Added 1 captions across 1 clip.")});
    // Counted from the second outcome, which shows that it gets its full time and not what was
    // left of the first.
    clock->advance(3999);
    EXPECT_EQ(job->subtitleStatus(), QStringLiteral("Added 1 captions across 1 clip."));
    clock->advance(1);
    EXPECT_EQ(job->subtitleStatus(), QString());
}

TEST_F(SubtitleJobTest, CaptionsGoAboveEveryLaneThatIsNotSound) {
    // Text on lane 1 over video on lane 0: the captions take lane 2.
    project({{talkId, mediaPath("talk.mp4")}},
            {{"2A2B3C4D-0000-4000-8000-000000000002", talkId, 0, 3, 0},
             {"3A2B3C4D-0000-4000-8000-000000000003", goneId, 0, 3, 0, "text", 1}});
    makeJob(true, {TranscriptWords{word("up.", 0.5, 1.0)}});
    run();
    const auto made = captions();
    ASSERT_FALSE(made.isEmpty());
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0]->text, QStringLiteral("up."));
    // The highest lane in use is 1, so the captions go on 1 + 1 = 2, although the video they
    // belong to is on lane 0.
    EXPECT_EQ(made[0]->track, 2);
}

}  // namespace subtitle_job_tests
}  // namespace kestrova::assistant
