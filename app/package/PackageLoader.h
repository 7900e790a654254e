// Loading the Swift package of a project folder.
//
// The manifest is not parsed here: a temporary copy of "Package.swift" with a
// printing snippet appended is evaluated by the toolchain's "swift"
// interpreter against its package-description library, and the JSON it
// prints becomes the package model.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "package/SwiftPackage.h"
#include "platform/Settings.h"

namespace Tarvelo {

// "swift.manifest.timeLimit": the longest a manifest's evaluation may take,
// in seconds (1 to 86400, default 300: a first compile on a slow machine
// takes well under that).
const Settings::Key& manifestTimeLimitSetting();
std::chrono::milliseconds manifestTimeLimit();
// The most of an evaluation's output that is kept (a manifest prints only
// its package's description, a few kilobytes).
inline constexpr size_t manifestOutputLimit = 16 * 1024 * 1024;

// Appended to the manifest copy: prints the manifest's `package` as JSON
// (99 characters).
inline constexpr std::string_view packagePrintingSnippet =
    "\nimport Foundation\nprint(String(data: try JSONEncoder().encode(package), encoding: .utf8) ?? \"{}\")\n";

// 4 when the manifest's first non-empty line contains "swift-tools-version:"
// in any letter case, else 3. Lines end at LF, CR, CR LF, U+2028 and U+2029.
int manifestToolsGeneration(std::string_view manifestText);

// The package in the folder (given without a final "/"), or nullptr when the
// folder holds no "Package.swift" (then nothing is run, written or printed).
// The manifest is evaluated with
//   swift -swift-version <3|4> -I <lib> -L <lib> -lPackageDescription <copy>
// run in the folder, where <lib> comes from ToolchainLocator and <copy> is a
// temporary file "Package-XXXXXX" in a private folder "QV-package-XXXXXX"
// (PrivateFiles), removed with its folder before returning. The
// printed JSON is decoded as a Swift4Package (generation 4) or kept as the
// dump of a Swift3Package (generation 3; it must be a JSON object). The
// result's folderPath and toolChain are the arguments.
//
// A manifest is a program: an evaluation still running at
// manifestTimeLimit, or one that printed more than manifestOutputLimit, is
// ended with everything it started, and the load throws
// TarveloError::apiError with a sentence that names the manifest (and the
// setting, for the time limit), and says so when something it started left
// its session and may still be running. An evaluation whose swift was ended
// by a signal throws the runner's error with a first line that names the
// manifest.
//
// Any failure (the manifest cannot be read, the copy cannot be written, swift
// fails or is ended, the output does not decode) prints the line
//   "Package dump failed: <error>\nJSON Str: <output so far>"
// (the output cut after 64 KiB) on standard output and throws the error on:
// TarveloError, DecodingError or JSONConversionError. Blocks the calling
// thread while swift runs.
std::unique_ptr<SwiftPackage> loadPackage(const std::string& folderPath, ToolChainVersion toolChain);

} // namespace Tarvelo
