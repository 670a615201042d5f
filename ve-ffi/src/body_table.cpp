// The one place where each operation's body is named.
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/body_table.hpp"
#include "ve_ffi/chat_turn.hpp"
#include "ve_ffi/collab_bodies.hpp"
#include "ve_ffi/conversation_ops.hpp"
#include "ve_ffi/demo/demo_operations.hpp"
#include "ve_ffi/project_bodies.hpp"
#include "ve_ffi/settings_bodies.hpp"
#include "ve_ffi/timeline_bodies.hpp"
#include "ve_ffi/transcription_body.hpp"
#include "ve_ffi/version_control_bodies.hpp"
#include "ve_ffi/video_understanding_bodies.hpp"

namespace ve_ffi {

// constinit makes the table ready before any run-time initialisation, so start-up code in other
// files can already call through it. It does not make the table const, so entries can still be
// replaced while the program runs. Designated initialisers must follow the order in which
// BodyTable declares its members, so a new operation goes at the matching place in both. A member
// left out here would compile and take its default value, so a missing entry is not caught by the
// initialiser itself. Each function's signature must fit its member, or the build fails.
constinit BodyTable body_table{
    .list_projects{&project_bodies::list_projects},
    .create_project{&project_bodies::create_project},
    .rename_project{&project_bodies::rename_project},
    .delete_project{&project_bodies::delete_project},
    .load_project{&project_bodies::load_project},
    .project_preview_media{&project_bodies::project_preview_media},
    .sample_sequence{&project_bodies::sample_sequence},
    .load_timeline{&timeline_bodies::load_timeline},
    .current_timeline{&timeline_bodies::current_timeline},
    .save_timeline{&timeline_bodies::save_timeline},
    .engine_version{&project_bodies::engine_version},
    .settings_get{&settings_bodies::settings_get},
    .settings_set{&settings_bodies::settings_set},
    .auth_sign_in{&auth::auth_sign_in},
    .auth_status{&auth::auth_status},
    .auth_sign_out{&auth::auth_sign_out},
    .auth_access_token{&auth::auth_access_token},
    .credits_balance{&auth::credits_balance},
    .review_create{&auth::review_create},
    .review_comments{&auth::review_comments},
    .vc_status{&version_control::vc_status},
    .vc_commit{&version_control::vc_commit},
    .vc_history{&version_control::vc_history},
    .vc_branches{&version_control::vc_branches},
    .vc_current_branch{&version_control::vc_current_branch},
    .vc_create_branch{&version_control::vc_create_branch},
    .vc_checkout{&version_control::vc_checkout},
    .vc_merge{&version_control::vc_merge},
    .vc_pull_requests{&version_control::vc_pull_requests},
    .vc_approve_pr{&version_control::vc_approve_pr},
    .vc_close_pr{&version_control::vc_close_pr},
    .vc_merge_pr{&version_control::vc_merge_pr},
    .brain_send{&brain_send},
    .brain_reset{&brain_reset},
    .brain_export_conversation{&brain_export_conversation},
    .brain_import_conversation{&brain_import_conversation},
    .transcribe_audio{&transcription::transcribe_audio},
    .tl_index{&video_understanding::tl_index},
    .tl_search{&video_understanding::tl_search},
    .tl_analyze{&video_understanding::tl_analyze},
    .collab_start{&collab::collab_start},
    .collab_join{&collab::collab_join},
    .collab_stop{&collab::collab_stop},
    .collab_info{&collab::collab_info},
    .collab_presence{&collab::collab_presence},
    .collab_set_presence{&collab::collab_set_presence},
    .collab_share_media{&collab::collab_share_media},
    .collab_submit_edit{&collab::collab_submit_edit},
    .scan_repo{&demo::scan_repo},
    .demo_list_files{&demo::demo_list_files},
    .demo_plan{&demo::demo_plan},
    .demo_synthesize{&demo::demo_synthesize},
    .demo_synthesize_scene{&demo::demo_synthesize_scene},
    .demo_discard{&demo::demo_discard},
};

}  // namespace ve_ffi
