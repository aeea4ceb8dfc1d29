// The sign-in commands: login, logout and status.
//
// Implemented in two files: login and openBrowser in login_command.cc, logout
// and credentialStatus in logout_status.cc.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "platform/files.h"
#include "platform/process_env.h"

namespace cli {

// Signs the user in through the browser to the endpoint of -url (else
// QUORVANE_MCP_URL, else the built-in default) and saves the sign-in in the
// credentials file, found through `env` and `account`. Prompts go to `err`.
// Errors: "usage: quorvane-mcp login [--url <default>]" for arguments that
// do not parse; the endpoint address rules'; discovery's; "refusing to sign
// in: <cause>" for a server whose metadata or authorization URL leaves the
// endpoint's origin; the sign-in's; the credentials file's. Nothing is saved
// on any failure.
base::Result<void> login(const std::vector<std::string>& args, const platform::EnvLookup& env,
                         const platform::AccountFolderLookup& account, base::Writer& err);

// Opens `url` in the user's browser through the system's URL handler, not
// waiting for it. The error is the failure to start the handler.
base::Result<void> openBrowser(const std::string& url);

// Revokes the saved refresh token (when a sign-in can be loaded) and
// removes the credentials file, both found through `env` and `account`.
// Prints nothing. Errors: the removal's error, or "local sign-in removed,
// but server revocation could not be confirmed: <cause>". No saved sign-in
// is success.
base::Result<void> logout(const platform::EnvLookup& env,
                          const platform::AccountFolderLookup& account);

// Writes "Signed in to <url>; access token expires <UTC time>.\n" on `out`
// for the saved sign-in found through `env` and `account`. Contacts no
// server. Errors: "not signed in" when no sign-in can be loaded, or the
// write's error.
base::Result<void> credentialStatus(const platform::EnvLookup& env,
                                    const platform::AccountFolderLookup& account,
                                    base::Writer& out);

}  // namespace cli
