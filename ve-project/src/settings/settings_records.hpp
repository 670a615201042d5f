/*
 * Declares accessors that return one shared field table per record, so that the JSON readers and
 * writers and any enclosing record use the same keys and rules.
 */
#pragma once
// The field tables of the per-user records, shared by their readers and writers.
#include "ve_project/settings/auth_state.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "ve_project/settings/stored_tokens.hpp"
#include "ve_project/settings/user_settings.hpp"

#include "../project_record_kinds.hpp"

namespace ve_project::records {

// The outermost settings table: the proxy, cache, timeline, AI and account tables are nested in
// it, and the user profile inside the account.
const RecordDescription<UserSettings>& user_settings();
const RecordDescription<ProxySettings>& proxy_settings();
const RecordDescription<CacheSettings>& cache_settings();
const RecordDescription<TimelineSettings>& timeline_settings();
const RecordDescription<AiSettings>& ai_settings();
const RecordDescription<AuthState>& auth_state();
const RecordDescription<UserProfile>& user_profile();
const RecordDescription<StoredTokens>& stored_tokens();
const RecordDescription<RecentProjects>& recent_projects();
const RecordDescription<RecentProject>& recent_project();

}  // namespace ve_project::records
