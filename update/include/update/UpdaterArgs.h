// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The updater's command line: the caller's program path, the program file to replace, the URL of
// the new file, its size, what to do afterwards, the wait before downloading, the arguments for
// the new program and the new file's version, each as a separate argument.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::uint32_t kDefaultDelayMs = 500;

// What the updater does after a successful replacement.
enum class UpdaterFlag : std::uint32_t { None = 0, AskAndStart = 1, Report = 2, Start = 3 };

struct UpdaterArgs {
    std::string strCaller;  // stored; nothing uses it
    std::string strTarget;  // the program file to replace and, if asked, to start
    std::string strUrl;  // where the new program file lies
    std::uint32_t nSize = 0;  // expected size in bytes: the progress bar's upper bound
    std::uint32_t nFlag = 0;  // an UpdaterFlag value; other values do nothing
    std::uint32_t nDelay = kDefaultDelayMs;  // milliseconds to wait before downloading
    std::string strParam;  // argument text for the new program
    std::string strVersion;  // the new file's version (nine digits); the release binds it
    std::string strSha256;  // the new file's SHA-256 as the signed manifest names it
    std::string strEndorsements;  // the manifest's key endorsements, joined by ';'
    std::string strUpdaterUrl;  // the Update the release carries, empty when none
    std::uint32_t nUpdaterSize = 0;  // its size
    std::string strUpdaterSha256;  // its SHA-256
};

// The arguments the new program is started with: strParam split at ASCII blanks (space and tab)
// only, empty pieces dropped. glaro itself takes no options, so only plain words pass: every
// piece beginning with '-' is dropped (it could only be the toolkit's, "-display", "-session=",
// "-style"...), and so is the piece right after an option without '=' (its value).
[[nodiscard]] std::vector<std::string> SplitProgramParam(std::string_view strParam);
// True for an argument that is an option (it begins with '-'): never given to the new program.
[[nodiscard]] bool IsOptionArgument(std::string_view strArg);

// Reads the arguments that follow the program name. False when fewer than four are given (the
// updater then refuses to run). Size, Flag and Delay are read as unsigned decimal numbers; one
// that does not begin with a number leaves its default (Size 0, Flag 0, Delay 500). The eighth
// is the version, the ninth the file's SHA-256, the tenth the key endorsements, the eleventh to
// thirteenth the URL, size and SHA-256 of the Update the release carries; arguments after them
// are ignored.
[[nodiscard]] bool ParseUpdaterArgs(const std::vector<std::string>& vecArgs, UpdaterArgs& args);

// The leading decimal number of text after optional blanks and an optional '+', saturating at
// 2^32 - 1. False, with nValue untouched, when no digit follows (a '-' counts as no number).
[[nodiscard]] bool ReadLeadingUnsigned(std::string_view text, std::uint32_t& nValue);
