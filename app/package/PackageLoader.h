// Loading the Swift package of a project folder.
//
// The manifest is not parsed here: a temporary copy of "Package.swift" with a
// printing snippet appended is evaluated by the toolchain's "swift"
// interpreter against its package-description library, and the JSON it
// prints becomes the package model.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "package/SwiftPackage.h"

namespace Tarvelo {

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
// Any failure (the manifest cannot be read, the copy cannot be written, swift
// fails, the output does not decode) prints the line
//   "Package dump failed with <error>. JSON Str: <output so far>"
// on standard output and throws the error on: TarveloError, DecodingError or
// JSONConversionError. Blocks the calling thread while swift runs.
std::unique_ptr<SwiftPackage> loadPackage(const std::string& folderPath, ToolChainVersion toolChain);

} // namespace Tarvelo
