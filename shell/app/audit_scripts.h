// The scripts the web view audit runs in the page. Each is the body of an asynchronous function
// (so it may `return` and `await`); audit_eval_script wraps a body so that its result, or its
// error as {"__evalError": …}, comes back as JSON text through tolva_wkwebview_audit_step under
// the evaluation's number. Pure texts; the page's side of the contract (the globals, classes,
// storage keys and selectors named here) lives in shell/ui.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

// {booted: whether the page set __tolvaBooted, bridge: whether the command bridge is there}.
inline constexpr std::string_view kAuditBootProbe =
    "return { booted: !!window.__tolvaBooted, bridge: !!(window.webkit && window.webkit.messageHandlers && "
    "window.webkit.messageHandlers.tolva) };";

// {w: innerWidth, h: innerHeight}.
inline constexpr std::string_view kAuditSizeProbe = "return { w: window.innerWidth, h: window.innerHeight };";

// Readies the page for measuring: the error list and its listeners, the still-page class, the
// stored layout reset, the fonts loaded.
std::string_view audit_prepare_body();

// Resets the page's error list, runs the case's setup text and returns {ok: true}.
std::string audit_setup_body(std::string_view setup_js);

// Measures the page (the metrics of the report), with the case's checks body (none: an empty
// object) as `custom`.
std::string audit_checks_body(const std::optional<std::string>& checks_js);

// The body wrapped to answer under `seq`.
std::string audit_eval_script(uint64_t seq, std::string_view body);

}  // namespace tolva::shell
