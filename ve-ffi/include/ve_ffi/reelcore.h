/* The C interface of the engine library libreelcore.
 *
 * Strings, records, sequences and optional values cross as ByteBuffers; numbers
 * as C scalars, booleans as a signed byte (0 or 1). Every operation takes a
 * CallStatus as its last argument, which the caller sets to all zero before the
 * call and the engine writes only when the call fails:
 *   0  success: the result is valid, the status is untouched;
 *   1  the operation failed with an FfiError, serialised in error_buf;
 *   2  unexpected failure (an unreadable argument, a broken invariant): the
 *      message as raw UTF-8 in error_buf.
 * After a failure the result is empty. Buffers the engine returns (results and
 * error_buf) belong to the caller, who hands each back exactly once: to
 * ve_ffi_bytebuffer_free or as an argument. Argument buffers are made with
 * ve_ffi_bytebuffer_from_bytes and belong to the engine once passed.
 *
 * Before its first call a client compares ve_ffi_contract_version() with 26 and
 * every ve_ffi_checksum_<op>() with the value it was built with.
 */
#ifndef VE_FFI_REELCORE_H
#define VE_FFI_REELCORE_H

#include <stdint.h>

#if defined(__GNUC__)
/* GCC and Clang both define __GNUC__, so a build that hides symbols by default still exports every
   function marked with this. Dropping the mark from a declaration could make the function
   impossible to find for a client that looks it up by name. */
#define VE_FFI_EXPORT __attribute__((visibility("default")))
#else
#define VE_FFI_EXPORT
#endif

#ifdef __cplusplus
/* An exception cannot unwind into a C or foreign caller, so in C++ each function promises to let
   none out; one that did escape would end the process through std::terminate. Failures therefore
   have to be turned into a CallStatus inside the engine. C has no such keyword, so the macro is
   empty there. */
#define VE_FFI_NOEXCEPT noexcept
extern "C" {
#else
#define VE_FFI_NOEXCEPT
#endif

/* Invariants: len <= capacity; a null data has capacity and len 0. An empty
 * buffer may also be capacity 0, len 0 with a non-null placeholder data. */
typedef struct ByteBuffer {
    /* Bytes allocated at data, which can exceed the bytes in use: capacity 16 with len 5 means
       five valid bytes and room for eleven more. The struct is passed and returned by value, so
       the order and width of its three fields are part of the binary interface and must match the
       client's own declaration. */
    uint64_t capacity;
    /* Only the first len bytes carry content; a reader must stop here and not at capacity. */
    uint64_t len;
    /* Copying the struct copies this pointer and not the bytes, so two copies name the same
       memory. Giving both back would release it twice; once one copy is handed over, the others
       are dead. */
    uint8_t* data;
} ByteBuffer;

/* Bytes the caller owns and keeps owning; data may be null when len is 0. */
typedef struct ByteSpan {
    /* Signed and 32 bits wide, unlike the unsigned 64-bit len of ByteBuffer, so one span describes
       at most 2,147,483,647 bytes. Where pointers are 8 bytes, four bytes of padding follow it. */
    int32_t len;
    /* Const because the bytes are only read; the caller's memory is neither taken over nor
       released, which is what sets a span apart from a ByteBuffer argument. */
    const uint8_t* data;
} ByteSpan;

/* Because success leaves the status untouched, one that is reused after a failure without being
   zeroed would report the old failure again. Where pointers are 8 bytes, code sits at offset 0,
   seven bytes of padding follow, and error_buf starts at offset 8, giving 32 bytes in all. */
typedef struct CallStatus {
    /* Decides how error_buf is decoded, so read it first. Code 1 means a serialised FfiError,
       whose first four bytes are its own kind (1 Io, 2 Parse); code 2 means bare text without a
       kind. A parse failure therefore arrives as code 1 with kind 2, never as code 2. */
    int8_t code;
    /* Holds something to read only when code is not zero, and then has to be given back like a
       result, even if the client ignores the message. */
    ByteBuffer error_buf;
} CallStatus;

/* Buffer operations: they never write the status. */
VE_FFI_EXPORT ByteBuffer ve_ffi_bytebuffer_from_bytes(ByteSpan bytes, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Takes the struct by value, so the caller's variable still holds the old pointer afterwards and
   must not be used again. A buffer already passed to an operation belongs to the engine and must
   not be released here as well. */
VE_FFI_EXPORT void ve_ffi_bytebuffer_free(ByteBuffer buf, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* The new buffer is the caller's until it is passed as an argument or freed. */
VE_FFI_EXPORT ByteBuffer ve_ffi_bytebuffer_alloc(uint64_t size, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* buf is an argument like any other and is given up by the call. Carry on with the returned buffer
   only, since growing may have moved the bytes and left the old data pointer stale. */
VE_FFI_EXPORT ByteBuffer ve_ffi_bytebuffer_reserve(ByteBuffer buf, uint64_t additional, CallStatus* out_status) VE_FFI_NOEXCEPT;

/* The version of this frame: buffer layout, status codes, serialisation. */
VE_FFI_EXPORT uint32_t ve_ffi_contract_version(void) VE_FFI_NOEXCEPT;

/* Operations. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_list_projects(CallStatus* out_status) VE_FFI_NOEXCEPT;
/* name is the project's name and not a path. The folder's name is derived from it, with characters
   outside letters, digits, spaces, "-" and "_" replaced: "My/Cut" gives "My_Cut". Use the path in
   the returned record instead of building one from the name. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_create_project(ByteBuffer name, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Changes the name in the manifest while the folder keeps its own, so the path the client holds
   stays valid after a rename. */
VE_FFI_EXPORT void ve_ffi_fn_rename_project(ByteBuffer path, ByteBuffer new_name, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* When path is a link, the link itself is removed. */
VE_FFI_EXPORT void ve_ffi_fn_delete_project(ByteBuffer path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* path names a project stored as a single JSON file here, not a project folder. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_load_project(ByteBuffer path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* The result is an optional string: a project without video or image media is a success with an
   absent value, not a failure. No session is opened for it, so it suits filling a list of project
   cards. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_project_preview_media(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Returns the same record type as load_project, so a client can decode both with one reader. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_sample_sequence(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_load_timeline(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_current_timeline(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Both buffers are the engine's once passed, even when the save fails, so a retry must serialise
   the path and the timeline again. */
VE_FFI_EXPORT void ve_ffi_fn_save_timeline(ByteBuffer project_path, ByteBuffer timeline, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Text for display. Compatibility is decided by ve_ffi_contract_version and the checksums, not by
   this string. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_engine_version(CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Settings that cannot be loaded come back as the defaults with status 0, so a result full of
   defaults does not prove that the stored file was readable. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_settings_get(CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Overwrites every field of the window's record in the stored settings and keeps the stored ones
   outside it. Send a complete record, normally the one from settings_get with the changes made,
   because an unfilled field is saved as it stands. If the existing file cannot be loaded the call
   fails and leaves it alone. */
VE_FFI_EXPORT void ve_ffi_fn_settings_set(ByteBuffer v, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_auth_sign_in(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_auth_status(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_auth_sign_out(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_auth_access_token(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_credits_balance(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_review_create(ByteBuffer title, ByteBuffer version_label, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_review_comments(ByteBuffer review_token, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_status(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_vc_commit(ByteBuffer project_path, ByteBuffer message, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_history(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_branches(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_current_branch(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_create_branch(ByteBuffer project_path, ByteBuffer name, ByteBuffer base, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_checkout(ByteBuffer project_path, ByteBuffer branch, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Takes a branch name where vc_merge_pr takes a pull request's id. Both are ByteBuffers in C, so a
   mix-up compiles and shows only at run time. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_merge(ByteBuffer project_path, ByteBuffer branch, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_pull_requests(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Version-control operations that tell collaboration peers of a pull request's new status wait for
   them to take the notice, up to five seconds by default. Call these from a thread that may block,
   not from one that draws the interface. */
VE_FFI_EXPORT void ve_ffi_fn_vc_approve_pr(ByteBuffer project_path, ByteBuffer pr_id, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_vc_close_pr(ByteBuffer project_path, ByteBuffer pr_id, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_vc_merge_pr(ByteBuffer project_path, ByteBuffer pr_id, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* playhead and playing travel as plain scalars beside the two buffers and are not serialised;
   playing must be 0 or 1. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_brain_send(ByteBuffer project_path, ByteBuffer message, double playhead, int8_t playing, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Takes no project path although brain_send does, so a caller cannot choose here which project's
   conversation is reset. */
VE_FFI_EXPORT void ve_ffi_fn_brain_reset(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_brain_export_conversation(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_brain_import_conversation(ByteBuffer json, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_transcribe_audio(ByteBuffer audio_path, ByteBuffer mime_type, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_tl_index(ByteBuffer cache_key, ByteBuffer proxy_path, double minutes, ByteBuffer index_name, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_tl_search(ByteBuffer index_id, ByteBuffer query, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_tl_analyze(ByteBuffer video_id, ByteBuffer prompt, double minutes, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_collab_start(ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* The code comes first and the project path second, the reverse of the operations that lead with
   the path. Both have the same C type, so the compiler does not notice a swap. */
VE_FFI_EXPORT void ve_ffi_fn_collab_join(ByteBuffer code, ByteBuffer project_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* There is no session argument: the engine itself keeps track of which session is running. */
VE_FFI_EXPORT void ve_ffi_fn_collab_stop(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_collab_info(CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_collab_presence(CallStatus* out_status) VE_FFI_NOEXCEPT;
/* The two doubles are told apart by position alone, playhead before selected and cursor after it. */
VE_FFI_EXPORT void ve_ffi_fn_collab_set_presence(ByteBuffer name, double playhead, ByteBuffer selected, double cursor, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_collab_share_media(ByteBuffer path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_fn_collab_submit_edit(ByteBuffer project_path, ByteBuffer title, ByteBuffer name, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_scan_repo(ByteBuffer path, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_demo_list_files(ByteBuffer repo_path, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* All five arguments share one C type, so only their order gives them meaning; a binding must
   follow this order exactly. */
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_demo_plan(ByteBuffer repo_path, ByteBuffer reference_images, ByteBuffer provider, ByteBuffer request, ByteBuffer selected_files, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_demo_synthesize(ByteBuffer plan_id, ByteBuffer scenes, ByteBuffer provider, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT ByteBuffer ve_ffi_fn_demo_synthesize_scene(ByteBuffer plan_id, ByteBuffer scene, ByteBuffer provider, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* A plan_id buffer passed to an earlier call is already the engine's. Keep the id in the client's
   own form and serialise a fresh buffer for every call that names the plan. */
VE_FFI_EXPORT void ve_ffi_fn_demo_discard(ByteBuffer plan_id, CallStatus* out_status) VE_FFI_NOEXCEPT;

/* One checksum per operation: its signature as built into this library. */
VE_FFI_EXPORT uint16_t ve_ffi_checksum_list_projects(void) VE_FFI_NOEXCEPT;
/* C symbols carry no parameter types, so a client built against another signature would still link
   and then pass its arguments wrongly. Comparing these numbers first catches that. They complement
   the contract version, which covers the frame shared by all operations and not the signature of
   any one. */
VE_FFI_EXPORT uint16_t ve_ffi_checksum_create_project(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_rename_project(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_delete_project(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_load_project(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_project_preview_media(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_sample_sequence(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_load_timeline(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_current_timeline(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_save_timeline(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_engine_version(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_settings_get(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_settings_set(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_auth_sign_in(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_auth_status(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_auth_sign_out(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_auth_access_token(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_credits_balance(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_review_create(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_review_comments(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_status(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_commit(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_history(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_branches(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_current_branch(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_create_branch(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_checkout(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_merge(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_pull_requests(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_approve_pr(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_close_pr(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_vc_merge_pr(void) VE_FFI_NOEXCEPT;
/* A client built when brain_send had no playing argument, for example, would still find the symbol
   and leave that argument undefined; a differing checksum stops it before the first call. */
VE_FFI_EXPORT uint16_t ve_ffi_checksum_brain_send(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_brain_reset(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_brain_export_conversation(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_brain_import_conversation(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_transcribe_audio(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_tl_index(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_tl_search(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_tl_analyze(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_start(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_join(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_stop(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_info(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_presence(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_set_presence(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_share_media(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_collab_submit_edit(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_scan_repo(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_demo_list_files(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_demo_plan(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_demo_synthesize(void) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_checksum_demo_synthesize_scene(void) VE_FFI_NOEXCEPT;
/* The checksums stand in the same order as the operations above, one for each. A new operation
   needs both declarations, and changing a signature means clients must be rebuilt with the new
   number. */
VE_FFI_EXPORT uint16_t ve_ffi_checksum_demo_discard(void) VE_FFI_NOEXCEPT;

/* The asynchronous-poll family. No operation hands out a handle: poll answers
 * ready at once, complete fails with status 2, cancel and free do nothing. */
typedef void (*VeFfiFutureCallback)(uint64_t data, int8_t poll);
/* The callback can run before this call returns, so whatever data refers to must be set up
   beforehand. Ready here says only that complete may be called, not that a value exists. */
VE_FFI_EXPORT void ve_ffi_future_poll_u8(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
/* Has no effect on a later complete, which still reports status 2 and not a cancellation. */
VE_FFI_EXPORT void ve_ffi_future_cancel_u8(uint64_t handle) VE_FFI_NOEXCEPT;
/* The returned number means nothing, because the call fails; check the status, then free its
   error_buf, which holds the message as plain text. */
VE_FFI_EXPORT uint8_t ve_ffi_future_complete_u8(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_u8(uint64_t handle) VE_FFI_NOEXCEPT;
/* Booleans cross as a signed byte, so this set serves them too and there is none of their own. */
VE_FFI_EXPORT void ve_ffi_future_poll_i8(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_i8(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT int8_t ve_ffi_future_complete_i8(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_i8(uint64_t handle) VE_FFI_NOEXCEPT;
/* The suffix names the type that complete returns; handle and data are 64 bits wide in every set. */
VE_FFI_EXPORT void ve_ffi_future_poll_u16(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_u16(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint16_t ve_ffi_future_complete_u16(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_u16(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_i16(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_i16(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT int16_t ve_ffi_future_complete_i16(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_i16(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_u32(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_u32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint32_t ve_ffi_future_complete_u32(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_u32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_i32(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_i32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT int32_t ve_ffi_future_complete_i32(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_i32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_u64(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_u64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT uint64_t ve_ffi_future_complete_u64(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_u64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_i64(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_i64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT int64_t ve_ffi_future_complete_i64(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_i64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_f32(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_f32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT float ve_ffi_future_complete_f32(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_f32(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_f64(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_f64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT double ve_ffi_future_complete_f64(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_f64(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_pointer(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_pointer(uint64_t handle) VE_FFI_NOEXCEPT;
/* Fails like the others, so the returned pointer must not be followed. */
VE_FFI_EXPORT void* ve_ffi_future_complete_pointer(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_pointer(uint64_t handle) VE_FFI_NOEXCEPT;
/* Strings, records, sequences and optional values all cross as ByteBuffers, so this one set covers
   them. */
VE_FFI_EXPORT void ve_ffi_future_poll_bytebuffer(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_bytebuffer(uint64_t handle) VE_FFI_NOEXCEPT;
/* Two buffers come back: the empty result and the message in the status's error_buf. Decode
   neither as a record, since status 2 carries bare text. */
VE_FFI_EXPORT ByteBuffer ve_ffi_future_complete_bytebuffer(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_free_bytebuffer(uint64_t handle) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_poll_void(uint64_t handle, VeFfiFutureCallback callback, uint64_t data) VE_FFI_NOEXCEPT;
VE_FFI_EXPORT void ve_ffi_future_cancel_void(uint64_t handle) VE_FFI_NOEXCEPT;
/* With no return value, the status is the only sign of the failure. */
VE_FFI_EXPORT void ve_ffi_future_complete_void(uint64_t handle, CallStatus* out_status) VE_FFI_NOEXCEPT;
/* Each return type has the same four functions: poll, cancel, complete and free. Keep every set
   whole, because a binding that looks up all the symbols when it loads would stop at a missing one
   even if it never calls it. */
VE_FFI_EXPORT void ve_ffi_future_free_void(uint64_t handle) VE_FFI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VE_FFI_REELCORE_H */
