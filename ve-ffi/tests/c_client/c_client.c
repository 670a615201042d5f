/* A plain C client of the engine library: includes the header, calls every
 * operation with empty (all-zero) arguments, checks the call status and frees every buffer. */
#include <stdio.h>
#include <string.h>

#include "ve_ffi/reelcore.h"

/* An all-zero buffer owns no memory, so it can be passed as an argument or freed without any
   allocation behind it. */
static ByteBuffer empty(void) {
    ByteBuffer b;
    memset(&b, 0, sizeof b);
    return b;
}

/* Declared ahead because zeros() needs a status before the definition appears. */
static CallStatus fresh_status(void);

/* n zero bytes: the encoding of an empty record or sequence of that size. */
static ByteBuffer zeros(uint64_t n) {
    CallStatus unused = fresh_status();
    return ve_ffi_bytebuffer_alloc(n, &unused);
}

/* Each call needs a cleared status. check() frees the error buffer but leaves the old pointer in
   the struct, so reusing a status that had failed would free that buffer a second time. */
static CallStatus fresh_status(void) {
    CallStatus s;
    memset(&s, 0, sizeof s);
    return s;
}

/* An operation without a body yet either fails with an FfiError (code 1) or
 * answers its neutral value (code 0); nothing else is acceptable here. */
static int check(const char* name, CallStatus* status, ByteBuffer result, int may_fail) {
    /* Code 1 passes only when may_fail is set; code 2 counts as bad either way. For example, code
       1 with may_fail 0 gives 1, and with may_fail 1 gives 0. */
    int bad = status->code != 0 && !(may_fail && status->code == 1);
    if (bad) fprintf(stderr, "%s: unexpected status %d\n", name, (int)status->code);
    /* Both buffers are released whatever the outcome, so callers must not touch the result or the
       error text afterwards. Buffers that were never filled are all zero and free as nothing. */
    ve_ffi_bytebuffer_free(result, status);
    ve_ffi_bytebuffer_free(status->error_buf, status);
    return bad;
}

/* Runs the operations in a fixed order, counting the unexpected outcomes and carrying on after
   each, so one run reports them all. The order matters in places: a project is created before the
   list is examined, and signing out precedes the calls that need an account. */
int main(void) {
    CallStatus status;
    int failures = 0;
    /* Checksums are folded together with XOR. The digest is printed, not compared; using the
       values makes the client link against each checksum function. */
    unsigned checksums = 0;
    /* Checked before any operation: with another contract version the layouts and calls below
       could not be relied on, so the client stops at once. */
    if (ve_ffi_contract_version() != 26) {
        fprintf(stderr, "contract version %u\n", (unsigned)ve_ffi_contract_version());
        return 1;
    }
    status = fresh_status();
    /* The call sits in the argument list, so it has finished before check() starts. Passing the
       address of status lets check() see what the call wrote, whichever argument is evaluated
       first. */
    failures += check("list_projects", &status, ve_ffi_fn_list_projects(&status), 0);
    checksums ^= ve_ffi_checksum_list_projects();
    /* An empty name makes a real project folder, "Untitled", under HOME; it is then listed. */
    status = fresh_status();
    failures += check("create_project", &status, ve_ffi_fn_create_project(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_create_project();
    status = fresh_status();
    {
        /* Kept in a variable because its bytes are read before check() frees it. */
        ByteBuffer listed = ve_ffi_fn_list_projects(&status);
        /* The list begins with its entry count in four bytes, highest first, so 0, 0, 0, 1 means
           one project. The status and length are tested first so that the bytes are not read from
           a missing or short buffer. HOME must hold no other projects, or the count would be
           higher. */
        int one = status.code == 0 && listed.len >= 4 && listed.data[0] == 0 && listed.data[1] == 0 &&
                  listed.data[2] == 0 && listed.data[3] == 1;
        if (!one) fprintf(stderr, "list_projects: the new project is not the one entry\n");
        failures += !one;
        /* Hands over the listing for release and counts a bad status separately from a wrong entry
           count. */
        failures += check("list_projects", &status, listed, 0);
    }
    status = fresh_status();
    /* Operations that return nothing are called first and then checked with an empty buffer as the
       result, so that check() still frees any error text. */
    ve_ffi_fn_rename_project(empty(), empty(), &status);
    failures += check("rename_project", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_rename_project();
    status = fresh_status();
    ve_ffi_fn_delete_project(empty(), &status);
    failures += check("delete_project", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_delete_project();
    status = fresh_status();
    failures += check("load_project", &status, ve_ffi_fn_load_project(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_load_project();
    status = fresh_status();
    /* An empty path is no error here: the call must answer with a value and code 0, unlike
       load_project above. */
    failures += check("project_preview_media", &status, ve_ffi_fn_project_preview_media(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_project_preview_media();
    status = fresh_status();
    failures += check("sample_sequence", &status, ve_ffi_fn_sample_sequence(&status), 0);
    checksums ^= ve_ffi_checksum_sample_sequence();
    status = fresh_status();
    failures += check("load_timeline", &status, ve_ffi_fn_load_timeline(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_load_timeline();
    status = fresh_status();
    failures += check("current_timeline", &status, ve_ffi_fn_current_timeline(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_current_timeline();
    status = fresh_status();
    /* A zero-length buffer would not decode as a timeline, so an empty record of 32 zero bytes is
       sent. The client does not free the argument afterwards. */
    ve_ffi_fn_save_timeline(empty(), zeros(32), &status);
    failures += check("save_timeline", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_save_timeline();
    status = fresh_status();
    failures += check("engine_version", &status, ve_ffi_fn_engine_version(&status), 0);
    checksums ^= ve_ffi_checksum_engine_version();
    status = fresh_status();
    failures += check("settings_get", &status, ve_ffi_fn_settings_get(&status), 0);
    checksums ^= ve_ffi_checksum_settings_get();
    status = fresh_status();
    /* An all-zero settings record may be turned down, so both code 0 and code 1 pass. */
    ve_ffi_fn_settings_set(zeros(57), &status);
    failures += check("settings_set", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_settings_set();
    /* auth_sign_in waits for a browser to come back; only its checksum is taken. */
    checksums ^= ve_ffi_checksum_auth_sign_in();
    status = fresh_status();
    failures += check("auth_status", &status, ve_ffi_fn_auth_status(&status), 0);
    checksums ^= ve_ffi_checksum_auth_status();
    status = fresh_status();
    /* Signing out must succeed even though this client has not signed in. */
    ve_ffi_fn_auth_sign_out(&status);
    failures += check("auth_sign_out", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_auth_sign_out();
    status = fresh_status();
    /* After the sign-out an FfiError is an accepted answer, here and for the credit balance and
       review calls that follow. */
    failures += check("auth_access_token", &status, ve_ffi_fn_auth_access_token(&status), 1);
    checksums ^= ve_ffi_checksum_auth_access_token();
    status = fresh_status();
    failures += check("credits_balance", &status, ve_ffi_fn_credits_balance(&status), 1);
    checksums ^= ve_ffi_checksum_credits_balance();
    status = fresh_status();
    failures += check("review_create", &status, ve_ffi_fn_review_create(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_review_create();
    status = fresh_status();
    failures += check("review_comments", &status, ve_ffi_fn_review_comments(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_review_comments();
    status = fresh_status();
    /* The version control calls that only read (status, history, branches, current branch, pull
       requests) must give code 0 even for an empty path. Those that change something may fail with
       code 1. */
    failures += check("vc_status", &status, ve_ffi_fn_vc_status(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_vc_status();
    status = fresh_status();
    ve_ffi_fn_vc_commit(empty(), empty(), &status);
    failures += check("vc_commit", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_vc_commit();
    status = fresh_status();
    failures += check("vc_history", &status, ve_ffi_fn_vc_history(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_vc_history();
    status = fresh_status();
    failures += check("vc_branches", &status, ve_ffi_fn_vc_branches(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_vc_branches();
    status = fresh_status();
    failures += check("vc_current_branch", &status, ve_ffi_fn_vc_current_branch(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_vc_current_branch();
    status = fresh_status();
    /* Each argument gets its own empty() value, so no buffer is shared between parameters. */
    failures += check("vc_create_branch", &status, ve_ffi_fn_vc_create_branch(empty(), empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_vc_create_branch();
    status = fresh_status();
    failures += check("vc_checkout", &status, ve_ffi_fn_vc_checkout(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_vc_checkout();
    status = fresh_status();
    failures += check("vc_merge", &status, ve_ffi_fn_vc_merge(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_vc_merge();
    status = fresh_status();
    failures += check("vc_pull_requests", &status, ve_ffi_fn_vc_pull_requests(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_vc_pull_requests();
    status = fresh_status();
    ve_ffi_fn_vc_approve_pr(empty(), empty(), &status);
    failures += check("vc_approve_pr", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_vc_approve_pr();
    status = fresh_status();
    ve_ffi_fn_vc_close_pr(empty(), empty(), &status);
    failures += check("vc_close_pr", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_vc_close_pr();
    status = fresh_status();
    failures += check("vc_merge_pr", &status, ve_ffi_fn_vc_merge_pr(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_vc_merge_pr();
    status = fresh_status();
    /* Numbers are passed by value next to the buffers, so they need no encoding. */
    failures += check("brain_send", &status, ve_ffi_fn_brain_send(empty(), empty(), 0.0, 0, &status), 1);
    checksums ^= ve_ffi_checksum_brain_send();
    status = fresh_status();
    /* Reset has to succeed even when there is no conversation to drop. */
    ve_ffi_fn_brain_reset(&status);
    failures += check("brain_reset", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_brain_reset();
    status = fresh_status();
    /* Follows the reset, so this is an export with no chat, which still has to be a success. */
    failures += check("brain_export_conversation", &status, ve_ffi_fn_brain_export_conversation(&status), 0);
    checksums ^= ve_ffi_checksum_brain_export_conversation();
    status = fresh_status();
    /* Import may fail because the client is signed out, so code 1 is accepted. */
    ve_ffi_fn_brain_import_conversation(empty(), &status);
    failures += check("brain_import_conversation", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_brain_import_conversation();
    status = fresh_status();
    failures += check("transcribe_audio", &status, ve_ffi_fn_transcribe_audio(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_transcribe_audio();
    status = fresh_status();
    failures += check("tl_index", &status, ve_ffi_fn_tl_index(empty(), empty(), 0.0, empty(), &status), 1);
    checksums ^= ve_ffi_checksum_tl_index();
    status = fresh_status();
    failures += check("tl_search", &status, ve_ffi_fn_tl_search(empty(), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_tl_search();
    status = fresh_status();
    failures += check("tl_analyze", &status, ve_ffi_fn_tl_analyze(empty(), empty(), 0.0, &status), 1);
    checksums ^= ve_ffi_checksum_tl_analyze();
    status = fresh_status();
    /* Starting, joining and submitting an edit may fail on empty arguments. Stopping, reading the
       info or presence, setting presence and sharing media must return code 0 even if no session
       was started. */
    failures += check("collab_start", &status, ve_ffi_fn_collab_start(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_collab_start();
    status = fresh_status();
    ve_ffi_fn_collab_join(empty(), empty(), &status);
    failures += check("collab_join", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_collab_join();
    status = fresh_status();
    /* Comes after the start and join attempts, so a session that did begin would be ended before
       the later collaboration calls. */
    ve_ffi_fn_collab_stop(&status);
    failures += check("collab_stop", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_collab_stop();
    status = fresh_status();
    failures += check("collab_info", &status, ve_ffi_fn_collab_info(&status), 0);
    checksums ^= ve_ffi_checksum_collab_info();
    status = fresh_status();
    failures += check("collab_presence", &status, ve_ffi_fn_collab_presence(&status), 0);
    checksums ^= ve_ffi_checksum_collab_presence();
    status = fresh_status();
    ve_ffi_fn_collab_set_presence(empty(), 0.0, empty(), 0.0, &status);
    failures += check("collab_set_presence", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_collab_set_presence();
    status = fresh_status();
    ve_ffi_fn_collab_share_media(empty(), &status);
    failures += check("collab_share_media", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_collab_share_media();
    status = fresh_status();
    ve_ffi_fn_collab_submit_edit(empty(), empty(), empty(), &status);
    failures += check("collab_submit_edit", &status, empty(), 1);
    checksums ^= ve_ffi_checksum_collab_submit_edit();
    status = fresh_status();
    /* Scanning an empty path must still return code 0, while listing demo files for one may fail. */
    failures += check("scan_repo", &status, ve_ffi_fn_scan_repo(empty(), &status), 0);
    checksums ^= ve_ffi_checksum_scan_repo();
    status = fresh_status();
    failures += check("demo_list_files", &status, ve_ffi_fn_demo_list_files(empty(), &status), 1);
    checksums ^= ve_ffi_checksum_demo_list_files();
    status = fresh_status();
    /* Sequence arguments cannot be zero-length buffers, as the encoding starts with a count. Four
       zero bytes are the empty sequence. */
    failures += check("demo_plan", &status, ve_ffi_fn_demo_plan(empty(), zeros(4), empty(), empty(), zeros(4), &status), 1);
    checksums ^= ve_ffi_checksum_demo_plan();
    status = fresh_status();
    failures += check("demo_synthesize", &status, ve_ffi_fn_demo_synthesize(empty(), zeros(4), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_demo_synthesize();
    status = fresh_status();
    /* The scene is a record, so its empty form takes 24 zero bytes, where the sequence in the call
       before took four. */
    failures += check("demo_synthesize_scene", &status, ve_ffi_fn_demo_synthesize_scene(empty(), zeros(24), empty(), &status), 1);
    checksums ^= ve_ffi_checksum_demo_synthesize_scene();
    status = fresh_status();
    /* Discarding with an empty argument has to succeed, so a caller may discard when there is
       nothing to remove. */
    ve_ffi_fn_demo_discard(empty(), &status);
    failures += check("demo_discard", &status, empty(), 0);
    checksums ^= ve_ffi_checksum_demo_discard();
    printf("54 operations called, checksum digest %04x\n", checksums);
    /* The count is reduced to 0 or 1 because an exit status usually keeps only eight bits: 256
       failures returned directly would read as success. */
    return failures == 0 ? 0 : 1;
}
