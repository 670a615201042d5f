/*
 * Yields whatever a caller's macro makes of each entry: VE_FFI_RECORDS names the records, one
 * field list per record gives its members, and VE_FFI_OPERATIONS uses those records as results and
 * arguments. A field list's name ends in the record's name, so an expander can get from one to the
 * other by token pasting, and a new record needs both an entry and a list. The field lists may
 * stand in any order, because a macro body is expanded only where it is used. A kind must hold no
 * comma of its own, since angle brackets do not shield one. VE_FFI_EACH_ARG unrolls an operation's
 * argument pairs.
 */
#pragma once
// The engine interface, defined once. The engine and the application's bindings
// both expand these lists, so neither can drift from the other: the records and
// their readers and writers, the C entry points, the checks of the hand-written C
// prototypes and the per-operation checksums all come from here.
//
// Kinds are named with the aliases of ve_ffi/kinds.hpp: Bool, U32, I64, U64, F32,
// F64, Str, Opt<T>, Seq<T>, or a record's name. A record is a list of (kind, field)
// pairs in wire order. An operation is (name, result kind or void, can fail,
// then its arguments as (kind, name) pairs in declaration order).
//
// Checksums: CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, no
// reflection, no final xor) of the operation's canonical signature, for example
//   settings_set(v:FfiSettings{theme:string,auto_save:bool,...})->none!FfiError{Io(string),Parse(string)}
// where every record kind is spelled out with its fields, recursively, so moving,
// adding or removing a field changes the checksum of every operation that carries
// the record, and of no other. A non-failing operation ends in "!never".
//
// This file includes nothing; it is plain preprocessor lists.

// Records in dependency order: a record appears after every record it holds.
#define VE_FFI_RECORDS(R)                                                                                    \
    R(FfiSaveMedia)                                                                                          \
    R(FfiSaveClip)                                                                                           \
    R(FfiMarker)                                                                                             \
    R(FfiTimeline)                                                                                           \
    R(FfiClip)                                                                                               \
    R(FfiSequence)                                                                                           \
    R(FfiProjectRef)                                                                                         \
    R(FfiSettings)                                                                                           \
    R(FfiAuthStatus)                                                                                         \
    R(FfiCredits)                                                                                            \
    R(FfiBrainReply)                                                                                         \
    R(FfiTranscriptWord)                                                                                     \
    R(FfiTlIndex)                                                                                            \
    R(FfiMoment)                                                                                             \
    R(FfiPeer)                                                                                               \
    R(FfiCollabInfo)                                                                                         \
    R(FfiChange)                                                                                             \
    R(FfiCommit)                                                                                             \
    R(FfiPullRequest)                                                                                        \
    R(FfiReview)                                                                                             \
    R(FfiReviewComment)                                                                                      \
    R(FfiColor)                                                                                              \
    R(FfiBrief)                                                                                              \
    R(FfiRepoFile)                                                                                           \
    R(FfiDemoScene)                                                                                          \
    R(FfiDemoPlan)                                                                                           \
    R(FfiDemoMock)

// Seven operations carry this record: load_timeline, current_timeline, save_timeline,
// vc_create_branch, vc_checkout, vc_merge and vc_merge_pr, so a change here or in any of the three
// records it holds moves the checksums of all seven. Only save_timeline takes it as an argument.
// On that path first_nul_in_strings walks the media, clips and markers too, so a single NUL byte
// in one clip's text refuses the whole call with status 2 before the body runs. In
// vc_create_branch it is optional, so success there may bring no timeline.
#define VE_FFI_FIELDS_FfiTimeline(F)                                                                         \
    F(Str, name)                                                                                             \
    F(F64, frame_rate)                                                                                       \
    F(U32, width)                                                                                            \
    F(U32, height)                                                                                           \
    F(Seq<FfiSaveMedia>, media)                                                                              \
    F(Seq<FfiSaveClip>, clips)                                                                               \
    F(Seq<FfiMarker>, markers)

// Four strings stand side by side, so exchanging path and name on one side only would still decode
// without an error and put each text in the wrong member. What reveals it is the checksum: the
// canonical signature spells out field names as well as kinds, so the new order gives a different
// text to sum. Clips refer to media through their own media_id, and the list itself does not
// enforce that a matching entry exists.
#define VE_FFI_FIELDS_FfiSaveMedia(F)                                                                        \
    F(Str, id)                                                                                               \
    F(Str, path)                                                                                             \
    F(Str, name)                                                                                             \
    F(Str, kind)                                                                                             \
    F(F64, duration)

// One flat record serves every kind of clip: text styling, picture adjustments, sound and
// transitions all cross for each clip, whatever its kind string says. Only link_id, text, bg_color
// and stroke_color are optional, and for these an absent value differs from an empty string; the
// other 42 of the 46 fields must be filled in every time. Long runs share the kind F64, so the
// compiler cannot tell pos_x from t_pos_x or crop_left from crop_right: assign them by name, not
// by position. An empty waveform is a valid sequence.
#define VE_FFI_FIELDS_FfiSaveClip(F)                                                                         \
    F(Str, id)                                                                                               \
    F(Str, media_id)                                                                                         \
    F(Str, kind)                                                                                             \
    F(U32, track)                                                                                            \
    F(F64, start)                                                                                            \
    F(F64, duration)                                                                                         \
    F(F64, source_in)                                                                                        \
    F(F64, volume_db)                                                                                        \
    F(F64, fade_in)                                                                                          \
    F(F64, fade_out)                                                                                         \
    F(Opt<Str>, link_id)                                                                                     \
    F(Seq<F32>, waveform)                                                                                    \
    F(Opt<Str>, text)                                                                                        \
    F(F64, font_size)                                                                                        \
    F(F64, pos_x)                                                                                            \
    F(F64, pos_y)                                                                                            \
    F(Str, color)                                                                                            \
    F(Opt<Str>, bg_color)                                                                                    \
    F(Bool, bold)                                                                                            \
    F(Str, font)                                                                                             \
    F(Bool, italic)                                                                                          \
    F(Str, align)                                                                                            \
    F(Opt<Str>, stroke_color)                                                                                \
    F(F64, stroke_width)                                                                                     \
    F(Bool, shadow)                                                                                          \
    F(F64, opacity)                                                                                          \
    F(F64, scale)                                                                                            \
    F(F64, t_pos_x)                                                                                          \
    F(F64, t_pos_y)                                                                                          \
    F(F64, rotation)                                                                                         \
    F(F64, crop_left)                                                                                        \
    F(F64, crop_right)                                                                                       \
    F(F64, crop_top)                                                                                         \
    F(F64, crop_bottom)                                                                                      \
    F(F64, brightness)                                                                                       \
    F(F64, contrast)                                                                                         \
    F(F64, saturation)                                                                                       \
    F(F64, blur)                                                                                             \
    F(F64, hue)                                                                                              \
    F(F64, grayscale)                                                                                        \
    F(F64, speed)                                                                                            \
    F(F64, pan)                                                                                              \
    F(Str, trans_in_kind)                                                                                    \
    F(F64, trans_in_dur)                                                                                     \
    F(Str, trans_out_kind)                                                                                   \
    F(F64, trans_out_dur)

// Markers cross only inside FfiTimeline, so they have no operation of their own and adding or
// moving one means saving the whole timeline. The colour is a plain string here, not an FfiColor,
// which pairs a name with a hex text and belongs to the demo brief.
#define VE_FFI_FIELDS_FfiMarker(F)                                                                           \
    F(Str, id)                                                                                               \
    F(F64, time)                                                                                             \
    F(Str, name)                                                                                             \
    F(Str, color)

// Only load_project and sample_sequence use this record, both as a result, so the engine writes it
// and never reads one back. It is a reduced view: its clips are FfiClip with 5 fields, not
// FfiSaveClip with 46, and it has no media list. A timeline cannot be rebuilt from it; code that
// means to save must start from load_timeline or current_timeline.
#define VE_FFI_FIELDS_FfiSequence(F)                                                                         \
    F(Str, name)                                                                                             \
    F(F64, duration)                                                                                         \
    F(U32, video_tracks)                                                                                     \
    F(U32, audio_tracks)                                                                                     \
    F(Seq<FfiClip>, clips)

// Carries neither a media reference nor an identifier, so two clips with equal fields cannot be
// told apart by the receiver except by their place in the sequence. VE_FFI_RECORDS has to name it
// before FfiSequence, which holds it by value in a Seq; that this list stands after FfiSequence's
// does no harm.
#define VE_FFI_FIELDS_FfiClip(F)                                                                             \
    F(Str, name)                                                                                             \
    F(Str, kind)                                                                                             \
    F(U32, track)                                                                                            \
    F(F64, start)                                                                                            \
    F(F64, duration)

// Returned by list_projects for each project and by create_project for the new one;
// rename_project, delete_project and load_project then take a path string rather than this record.
// The modification time is signed, so a moment before 1970 can cross as a negative number. Since
// list_projects is declared as not failing, it has no FfiError to give: an empty sequence is an
// ordinary answer, and only an exception in the body sets its status, with code 2.
#define VE_FFI_FIELDS_FfiProjectRef(F)                                                                       \
    F(Str, name)                                                                                             \
    F(Str, path)                                                                                             \
    F(I64, modified_unix)

// The one record that settings_get returns and settings_set takes, so the same 16 fields travel
// both ways. None is optional, which means a caller cannot send just the changed one: it reads the
// current settings, alters a field and sends the whole record back, or it would overwrite the
// other fifteen with whatever its own copy holds. Note that track_height is a string while the
// neighbouring sizes are numbers. Adding a field moves the checksums of both operations.
#define VE_FFI_FIELDS_FfiSettings(F)                                                                         \
    F(Str, theme)                                                                                            \
    F(Bool, auto_save)                                                                                       \
    F(U32, auto_save_interval)                                                                               \
    F(U32, res_width)                                                                                        \
    F(U32, res_height)                                                                                       \
    F(F64, frame_rate)                                                                                       \
    F(U32, recent_project_limit)                                                                             \
    F(F64, ui_scale)                                                                                         \
    F(Bool, show_welcome_screen)                                                                             \
    F(Bool, hardware_acceleration)                                                                           \
    F(Str, track_height)                                                                                     \
    F(Bool, show_waveforms)                                                                                  \
    F(Bool, show_thumbnails)                                                                                 \
    F(Str, ai_video_model)                                                                                   \
    F(Str, ai_image_aspect)                                                                                  \
    F(U32, ai_music_seconds)

// The three strings are not optional, so they cross even when signed_in is false; a receiver
// should decide by signed_in and not by whether a text is empty. auth_sign_in can answer with an
// FfiError instead of this record, while auth_status has no error to give and must express being
// signed out through the flag. The access token is deliberately absent from the fields: it crosses
// only as the result of auth_access_token.
#define VE_FFI_FIELDS_FfiAuthStatus(F)                                                                       \
    F(Bool, signed_in)                                                                                       \
    F(Str, email)                                                                                            \
    F(Str, name)                                                                                             \
    F(Str, plan)

// The amounts are signed 64-bit numbers, so a negative balance would arrive as such and not wrap
// round to a huge positive one, as it would with U64. The four amounts are sent side by side and
// the record enforces no sum between them, so a receiver should show balance as given and not
// derive it from granted and purchased. The plan string also appears in FfiAuthStatus, from a
// separate call, and the two need not have been read at the same moment.
#define VE_FFI_FIELDS_FfiCredits(F)                                                                          \
    F(I64, balance)                                                                                          \
    F(I64, granted)                                                                                          \
    F(I64, purchased)                                                                                        \
    F(I64, monthly_grant)                                                                                    \
    F(Str, plan)

// brain_send passes the playhead and the playing state in, and this reply brings both back, with
// playback_changed beside them to tell the caller about a change. An edited timeline is not
// included: changed is only a flag, and the timeline itself has to be asked for through an
// operation that returns FfiTimeline. The undo and redo members are U32 numbers, not flags like
// their neighbours. In analyze_video an absent value and an empty string are two different
// answers.
#define VE_FFI_FIELDS_FfiBrainReply(F)                                                                       \
    F(Str, text)                                                                                             \
    F(Bool, changed)                                                                                         \
    F(Bool, playback_changed)                                                                                \
    F(F64, playhead)                                                                                         \
    F(Bool, playing)                                                                                         \
    F(U32, undo)                                                                                             \
    F(U32, redo)                                                                                             \
    F(Bool, subtitles)                                                                                       \
    F(Opt<Str>, analyze_video)                                                                               \
    F(Bool, extract_highlights)

// A word is placed by its start and end, whereas a clip is placed by start and duration, so code
// that turns words into clips has to subtract: a word from 2.0 to 3.5 becomes a clip starting at
// 2.0 with a duration of 1.5. Nothing in the record forces end to be at or after start.
// transcribe_audio returns a sequence of these, and an empty one is a success, distinct from an Io
// or Parse error.
#define VE_FFI_FIELDS_FfiTranscriptWord(F)                                                                   \
    F(Str, text)                                                                                             \
    F(F64, start)                                                                                            \
    F(F64, end)

// The two strings feed different operations: index_id is what tl_search takes, video_id is what
// tl_analyze takes. Both have the kind Str, so handing over the wrong one compiles and passes the
// argument reading, and the mix-up can only show later in the operation itself.
#define VE_FFI_FIELDS_FfiTlIndex(F)                                                                          \
    F(Str, index_id)                                                                                         \
    F(Str, video_id)                                                                                         \
    F(Bool, cached)

// The times are double precision but relevance is single, so a receiver that widens it sees the
// nearest float: 0.1 becomes about 0.100000001. Compare scores with each other or within a
// tolerance, not for equality with a decimal constant. A missing description is an absent value,
// which is not the same as an empty text.
#define VE_FFI_FIELDS_FfiMoment(F)                                                                           \
    F(F64, start)                                                                                            \
    F(F64, end)                                                                                              \
    F(F32, relevance)                                                                                        \
    F(Opt<Str>, description)

// collab_info cannot fail and its result is not optional, so a record arrives even when no session
// runs; active is the member to test before the others are used. The peers are the same record
// that collab_presence returns on its own, so a change to FfiPeer moves the checksums of both
// operations. The state is free text to the table: a new state value alters no checksum, and both
// sides have to agree on it separately.
#define VE_FFI_FIELDS_FfiCollabInfo(F)                                                                       \
    F(Bool, active)                                                                                          \
    F(Bool, is_host)                                                                                         \
    F(Str, state)                                                                                            \
    F(Str, code)                                                                                             \
    F(Seq<FfiPeer>, peers)                                                                                   \
    F(U64, revision)

// The name, playhead, selected and cursor members mirror the four arguments of
// collab_set_presence, in the same relative order; the online flag has no such argument, so a
// caller cannot set it through that call. Both playhead and cursor are F64, so only the order and
// the names keep them apart. The presence call is declared as not failing and returns nothing, so
// its caller gets no FfiError to act on.
#define VE_FFI_FIELDS_FfiPeer(F)                                                                             \
    F(Str, id)                                                                                               \
    F(Str, name)                                                                                             \
    F(Bool, online)                                                                                          \
    F(F64, playhead)                                                                                         \
    F(Str, selected)                                                                                         \
    F(F64, cursor)

// The kind is sent as a string and not as a numbered variant, so a checksum covers the field's
// name and type but not the values it may hold. A new value therefore passes every interface
// check, and a receiver needs a fallback for a text it does not know. An empty sequence from
// vc_status is an ordinary answer, because that operation has no FfiError.
#define VE_FFI_FIELDS_FfiChange(F)                                                                           \
    F(Str, text)                                                                                             \
    F(Str, kind)

// Both forms of the hash are sent, so the receiver need not shorten the long one and risk a
// different length. A merge is marked by a flag alone: no parents are listed, so the branch graph
// cannot be rebuilt from these records. The three change counts are unsigned, which means removals
// are given as a positive number, 3 and not -3. The time is signed, as in FfiProjectRef.
#define VE_FFI_FIELDS_FfiCommit(F)                                                                           \
    F(Str, hash)                                                                                             \
    F(Str, short_hash)                                                                                       \
    F(Str, message)                                                                                          \
    F(Str, author)                                                                                           \
    F(I64, unix_time)                                                                                        \
    F(Bool, is_merge)                                                                                        \
    F(U32, added)                                                                                            \
    F(U32, removed)                                                                                          \
    F(U32, modified)

// vc_approve_pr, vc_close_pr and vc_merge_pr each take a project path and a pr_id string rather
// than this record, so edits made to a received copy have no way back into the engine. Of the
// three, only vc_merge_pr answers with a timeline; the other two return nothing on success, and a
// caller that shows the status has to ask vc_pull_requests for a new list. The source and target
// members are adjacent strings, and exchanging them would reverse the direction shown for the
// merge.
#define VE_FFI_FIELDS_FfiPullRequest(F)                                                                      \
    F(Str, id)                                                                                               \
    F(Str, title)                                                                                            \
    F(Str, author)                                                                                           \
    F(Str, source)                                                                                           \
    F(Str, target)                                                                                           \
    F(Str, status)

// review_create returns both strings at once, and the token is the one to keep: review_comments
// takes it as review_token. The url is a separate value, so a caller should not pass it there or
// cut a token out of it.
#define VE_FFI_FIELDS_FfiReview(F)                                                                           \
    F(Str, token)                                                                                            \
    F(Str, url)

// Comments travel in one direction: review_comments returns them, and no operation takes this
// record, so changing resolved in a received copy affects that copy only. A review without
// comments is an empty sequence, whereas a failed request is an FfiError, and a caller should keep
// the two apart before it tells the user that nobody has commented.
#define VE_FFI_FIELDS_FfiReviewComment(F)                                                                    \
    F(Str, id)                                                                                               \
    F(Str, author)                                                                                           \
    F(F64, t)                                                                                                \
    F(Str, body)                                                                                             \
    F(Bool, resolved)

// Filled by from_product_brief, which leaves the reference lines out. Colours come in byte order
// of the name, so capitals sort first: "Zinc" (0x5A) stands before "accent" (0x61). Apart from
// name, each member is either optional or a sequence, so a repository that yields little still
// gives a valid brief. It is the result of scan_repo and a member of FfiDemoPlan, and a field
// change moves the checksums of scan_repo and demo_plan. No operation takes it as an argument: an
// edited brief cannot be sent back.
#define VE_FFI_FIELDS_FfiBrief(F)                                                                            \
    F(Str, name)                                                                                             \
    F(Opt<Str>, tagline)                                                                                     \
    F(Opt<Str>, description)                                                                                 \
    F(Opt<Str>, demo_direction)                                                                              \
    F(Opt<Str>, stack)                                                                                       \
    F(Seq<FfiColor>, colors)                                                                                 \
    F(Seq<Str>, fonts)                                                                                       \
    F(Seq<Str>, features)                                                                                    \
    F(Seq<Str>, copy)                                                                                        \
    F(Seq<Str>, radii)                                                                                       \
    F(Opt<Str>, logo)

// A sequence of these pairs stands in for a map, which keeps the sender's order and fits a macro
// argument, where a two-parameter template would be split at its comma. Neither string is checked
// by the interface, so a receiver that parses hex has to cope with a text it cannot read.
#define VE_FFI_FIELDS_FfiColor(F)                                                                            \
    F(Str, name)                                                                                             \
    F(Str, hex)

// The size is 64-bit because a U32 ends at 4,294,967,295, and a file of 4 GiB or more would wrap.
// The choice made from this list goes back to demo_plan as plain strings in selected_files, so
// bytes and suggested only inform the chooser and never return to the engine.
#define VE_FFI_FIELDS_FfiRepoFile(F)                                                                         \
    F(Str, rel)                                                                                              \
    F(U64, bytes)                                                                                            \
    F(Bool, suggested)

// What the application sees of a stored plan. The component sources stay in the engine and only
// their number crosses, so synthesis names the plan by its identifier instead of sending it back.
// That identifier works only while DemoPlanStore holds the plan: the store lives in memory, drops
// plans 7,200 seconds old, and before adding cuts itself to 11 so that it holds 12 at most. A
// record kept longer still displays, but its plan can no longer be found. Warnings accompany a
// successful plan; they are not errors.
#define VE_FFI_FIELDS_FfiDemoPlan(F)                                                                         \
    F(Str, id)                                                                                               \
    F(Str, provider)                                                                                         \
    F(Str, request)                                                                                          \
    F(Str, repo_path)                                                                                        \
    F(FfiBrief, brief)                                                                                       \
    F(Seq<FfiDemoScene>, scenes)                                                                             \
    F(U32, component_count)                                                                                  \
    F(Seq<Str>, reference_images)                                                                            \
    F(Seq<Str>, warnings)

// Travels both ways: demo_plan returns scenes, and demo_synthesize and demo_synthesize_scene take
// them, so the application may edit them in between. validate_demo_scene accepts the kinds
// "title", "screen" and "cta" exactly, so "Title" is refused, and durations from 1 to 30 seconds.
// A list holds 1 to 8 scenes with unique ids. The duration was single precision before it was
// widened, so 4.3 arrives as about 4.30000019; round it for display. A NUL byte in any text fails
// earlier, while the argument is read, with status 2 instead of 1.
#define VE_FFI_FIELDS_FfiDemoScene(F)                                                                        \
    F(U32, id)                                                                                               \
    F(Str, kind)                                                                                             \
    F(Opt<Str>, feature)                                                                                     \
    F(Opt<Str>, text)                                                                                        \
    F(Opt<Str>, subtext)                                                                                     \
    F(Opt<Str>, voiceover)                                                                                   \
    F(Seq<Str>, interactions)                                                                                \
    F(F64, duration_secs)

// The html is the finished document, not the mock's own: image tokens have become data URLs and
// the policy element is in place, so it can be far larger than the markup suggests. Token
// replacement does not take it past 256 MiB by default, and the 281 bytes of policy come on top. A
// token whose image gave no data URL is still in the text. scene_id tells which scene the document
// belongs to, so results can be matched by it and not by position.
#define VE_FFI_FIELDS_FfiDemoMock(F)                                                                         \
    F(U32, scene_id)                                                                                         \
    F(Str, html)                                                                                             \
    F(U32, width)                                                                                            \
    F(U32, height)                                                                                           \
    F(F64, duration_secs)

// The error of every failing operation: variants in index order (Io = 1), each
// with its one field.
#define VE_FFI_ERROR_VARIANTS(V)                                                                             \
    V(Io, Str)                                                                                               \
    V(Parse, Str)

// The 54 operations, in the order of their groups: projects and timelines,
// settings and account, version control, assistant, collaboration, demos.
#define VE_FFI_OPERATIONS(OP)                                                                                \
    OP(list_projects, Seq<FfiProjectRef>, false)                                                             \
    OP(create_project, FfiProjectRef, true, (Str, name))                                                     \
    OP(rename_project, void, true, (Str, path), (Str, new_name))                                             \
    OP(delete_project, void, true, (Str, path))                                                              \
    OP(load_project, FfiSequence, true, (Str, path))                                                         \
    OP(project_preview_media, Opt<Str>, false, (Str, project_path))                                          \
    OP(sample_sequence, FfiSequence, false)                                                                  \
    OP(load_timeline, FfiTimeline, true, (Str, project_path))                                                \
    OP(current_timeline, FfiTimeline, true, (Str, project_path))                                             \
    OP(save_timeline, void, true, (Str, project_path), (FfiTimeline, timeline))                              \
    OP(engine_version, Str, false)                                                                           \
    OP(settings_get, FfiSettings, false)                                                                     \
    OP(settings_set, void, true, (FfiSettings, v))                                                           \
    OP(auth_sign_in, FfiAuthStatus, true)                                                                    \
    OP(auth_status, FfiAuthStatus, false)                                                                    \
    OP(auth_sign_out, void, false)                                                                           \
    OP(auth_access_token, Str, true)                                                                         \
    OP(credits_balance, FfiCredits, true)                                                                    \
    OP(review_create, FfiReview, true, (Str, title), (Str, version_label))                                   \
    OP(review_comments, Seq<FfiReviewComment>, true, (Str, review_token))                                    \
    OP(vc_status, Seq<FfiChange>, false, (Str, project_path))                                                \
    OP(vc_commit, void, true, (Str, project_path), (Str, message))                                           \
    OP(vc_history, Seq<FfiCommit>, false, (Str, project_path))                                               \
    OP(vc_branches, Seq<Str>, false, (Str, project_path))                                                    \
    OP(vc_current_branch, Str, false, (Str, project_path))                                                   \
    OP(vc_create_branch, Opt<FfiTimeline>, true, (Str, project_path), (Str, name), (Str, base))              \
    OP(vc_checkout, FfiTimeline, true, (Str, project_path), (Str, branch))                                   \
    OP(vc_merge, FfiTimeline, true, (Str, project_path), (Str, branch))                                      \
    OP(vc_pull_requests, Seq<FfiPullRequest>, false, (Str, project_path))                                    \
    OP(vc_approve_pr, void, true, (Str, project_path), (Str, pr_id))                                         \
    OP(vc_close_pr, void, true, (Str, project_path), (Str, pr_id))                                           \
    OP(vc_merge_pr, FfiTimeline, true, (Str, project_path), (Str, pr_id))                                    \
    OP(brain_send, FfiBrainReply, true, (Str, project_path), (Str, message), (F64, playhead), (Bool, playing)) \
    OP(brain_reset, void, false)                                                                             \
    OP(brain_export_conversation, Str, false)                                                                \
    OP(brain_import_conversation, void, true, (Str, json))                                                   \
    OP(transcribe_audio, Seq<FfiTranscriptWord>, true, (Str, audio_path), (Str, mime_type))                  \
    OP(tl_index, FfiTlIndex, true, (Str, cache_key), (Str, proxy_path), (F64, minutes), (Str, index_name))   \
    OP(tl_search, Seq<FfiMoment>, true, (Str, index_id), (Str, query))                                       \
    OP(tl_analyze, Str, true, (Str, video_id), (Str, prompt), (F64, minutes))                                \
    OP(collab_start, Str, true, (Str, project_path))                                                         \
    OP(collab_join, void, true, (Str, code), (Str, project_path))                                            \
    OP(collab_stop, void, false)                                                                             \
    OP(collab_info, FfiCollabInfo, false)                                                                    \
    OP(collab_presence, Seq<FfiPeer>, false)                                                                 \
    OP(collab_set_presence, void, false, (Str, name), (F64, playhead), (Str, selected), (F64, cursor))       \
    OP(collab_share_media, void, false, (Str, path))                                                         \
    OP(collab_submit_edit, void, true, (Str, project_path), (Str, title), (Str, name))                       \
    OP(scan_repo, FfiBrief, false, (Str, path))                                                              \
    OP(demo_list_files, Seq<FfiRepoFile>, true, (Str, repo_path))                                            \
    OP(demo_plan, FfiDemoPlan, true, (Str, repo_path), (Seq<Str>, reference_images), (Str, provider),        \
       (Str, request), (Seq<Str>, selected_files))                                                           \
    OP(demo_synthesize, Seq<FfiDemoMock>, true, (Str, plan_id), (Seq<FfiDemoScene>, scenes), (Str, provider)) \
    OP(demo_synthesize_scene, FfiDemoMock, true, (Str, plan_id), (FfiDemoScene, scene), (Str, provider))     \
    OP(demo_discard, void, false, (Str, plan_id))

// Applies M to each parenthesised (kind, name) pair of an operation's argument
// list, separating the results with commas; an empty list gives nothing.
#define VE_FFI_EACH_ARG(M, ...) __VA_OPT__(VE_FFI_EACH_ARG_PICK(__VA_ARGS__, VE_FFI_EACH_ARG6, VE_FFI_EACH_ARG5, \
    VE_FFI_EACH_ARG4, VE_FFI_EACH_ARG3, VE_FFI_EACH_ARG2, VE_FFI_EACH_ARG1)(M, __VA_ARGS__))
// Selects a rung by shifting: the argument pairs push the six rung names to the right, and
// whichever lands in the seventh place is the answer. With two pairs, a1 and a2 take them, a3 to
// a6 take VE_FFI_EACH_ARG6 down to VE_FFI_EACH_ARG3, and name is VE_FFI_EACH_ARG2. Each pair
// counts as one because its comma is inside parentheses. The names must therefore be passed in
// descending order. With seven pairs the seventh pair itself would land in name and the expansion
// would not compile.
#define VE_FFI_EACH_ARG_PICK(a1, a2, a3, a4, a5, a6, name, ...) name
// Ends the recursion, and so adds no comma. Writing the macro's name directly before the pair
// turns it into a call when the text is scanned again: with M as ARG and a as (Str, path) the
// result is ARG (Str, path), which then expands with two arguments. A pair written without its
// parentheses would leave the name standing unexpanded.
#define VE_FFI_EACH_ARG1(M, a) M a
// Each length needs a macro of its own because the preprocessor does not expand a macro again
// inside its own expansion, so one that named itself would stop after the first pair. For the same
// reason the macro passed as M must not use VE_FFI_EACH_ARG itself.
#define VE_FFI_EACH_ARG2(M, a, ...) M a, VE_FFI_EACH_ARG1(M, __VA_ARGS__)
// The first pair is emitted before the rest is handed down, so declaration order is kept. For
// tl_analyze this gives M (Str, video_id), then M (Str, prompt), then M (F64, minutes), with two
// commas between the three and none at the end, which a parameter list would not allow.
#define VE_FFI_EACH_ARG3(M, a, ...) M a, VE_FFI_EACH_ARG2(M, __VA_ARGS__)
// M has to be handed down explicitly at each step, since the next rung sees only what it is
// passed. brain_send, tl_index and collab_set_presence have four arguments and enter here.
#define VE_FFI_EACH_ARG4(M, a, ...) M a, VE_FFI_EACH_ARG3(M, __VA_ARGS__)
// demo_plan enters here, with the longest argument list of the table. Its five pairs fill a1 to a5
// of the picker, VE_FFI_EACH_ARG6 falls into a6, and this rung's name is the one selected.
#define VE_FFI_EACH_ARG5(M, a, ...) M a, VE_FFI_EACH_ARG4(M, __VA_ARGS__)
// The top rung sets the limit of six arguments for an operation. Raising it to seven takes three
// changes together: a seventh rung built like this one, an a7 parameter before name in the picker,
// and the new rung's name placed ahead of VE_FFI_EACH_ARG6 in VE_FFI_EACH_ARG. Leaving out either
// of the last two shifts the selection by one, so that even short lists get the wrong rung.
#define VE_FFI_EACH_ARG6(M, a, ...) M a, VE_FFI_EACH_ARG5(M, __VA_ARGS__)

// Result kinds of the asynchronous-poll family: (name suffix, C result type).
// No operation hands out a handle; the family exists so that a generic caller
// finds every symbol it looks for.
#define VE_FFI_FUTURE_KINDS(K)                                                                               \
    K(u8, uint8_t)                                                                                           \
    K(i8, int8_t)                                                                                            \
    K(u16, uint16_t)                                                                                         \
    K(i16, int16_t)                                                                                          \
    K(u32, uint32_t)                                                                                         \
    K(i32, int32_t)                                                                                          \
    K(u64, uint64_t)                                                                                         \
    K(i64, int64_t)                                                                                          \
    K(f32, float)                                                                                            \
    K(f64, double)                                                                                           \
    K(pointer, void*)                                                                                        \
    K(bytebuffer, ByteBuffer)                                                                                \
    K(void, void)
