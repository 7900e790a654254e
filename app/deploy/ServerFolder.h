// Which deployed folder on a server is a deployment's own.
//
// The remote deployment puts a project into "/tarvelo-deployed/" + its name
// on the server, so two deployments of projects with one name share that
// folder. The folder therefore carries the mark of the deployment that made
// it: a root-owned file ".tarvelo-deployment" in it holding the
// deployment's owner id (DeploymentRecords.h), which no other deployment
// has. Before anything is stopped or copied a run looks at the folder:
//
//   absent                 made and marked (the claim), then used
//   marked with its own id used
//   marked with another id refused, and asked about in the deployment's
//                          editor (another deployment's, or this one's
//                          whose id was lost); a link at the mark counts as
//                          the mark "(a link)"
//   without a mark         (made by an earlier version) taken and marked
//                          when the deployment's record shows it deployed
//                          to that folder on that server before; otherwise
//                          refused and asked about in the editor
//   a mark that is not a   (a folder, a FIFO) refused, never asked about:
//   regular file or link   nothing takes it, and it stays as it is
//   not a folder           refused
//   in a parent that other refused: root changes the folder by name there
//   accounts may change
//
// A look that fails is never taken for "absent": the run stops with the
// reason. The claim (made in the "Creating directories" step, before the
// service is stopped) checks the mark again on the server, in the same root
// command that writes it, so a folder another run marked in between is
// refused too, and a refused run stops and changes nothing.
//
// On the server root never writes through a link: the claim gives the
// folder to the login user (or leaves it root's) writable by root and that
// account only, and replaces the mark by renaming a file it made under a
// fresh name with O_EXCL, never by writing to the mark's name. Marks are
// read without following a link and without waiting on a FIFO.
//
// What the runs learn is kept in the deployment's settings under
// "server-folders": a list of entries {"server", "folder"} with
//   "deployed"  when the deployment last claimed the folder there (text),
//   "question"  {"mark", "made"}: a refused folder the editor asks about
//               ("mark" "" for a folder without one),
//   "take"      the mark (or "" for none) of a folder the user answered Yes
//               for: the next run takes the folder while it carries exactly
//               that mark.
//
// Plain functions over values; no threads, no store.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::ServerFolder {

// The mark file in the deployed folder.
inline constexpr const char* markFileName = ".tarvelo-deployment";
// The exit status of a claim refused on the server.
inline constexpr int claimRefusedStatus = 87;

// What a look found.
struct Look {
    enum class State { absent, notFolder, unmarked, marked, markNotFile, openParent };
    State state = State::absent;
    std::string mark;          // marked: the mark file's first line (cut to 200 bytes)
    std::int64_t time = 0;     // seconds since 1970; 0 when unknown
    bool timeIsBirth = false;  // time: when the folder was made, else when it last changed
};

// The remote command of the look (as root through `su`, "sudo " or ""),
// writing "tarvelo-folder:..." lines; nothing is changed.
std::string lookCommand(const std::string& folder, const std::string& su);
// The look's answer in the command's output; none when the output holds no
// answer (the look failed).
std::optional<Look> lookFrom(const std::string& output);

// The remote command that makes the folder (and its parent) when it is
// absent and marks it with `ownerId`, after checking on the server that its
// parent is root's alone and that it carries that id or one of
// `acceptedMarks` ("" for none); otherwise it changes nothing, writes
// "tarvelo-folder:..." on standard error and exits with claimRefusedStatus.
// A taken folder is given to `account` ("user:group"; "" leaves its owner)
// and loses group and other write.
std::string claimCommand(const std::string& folder, const std::string& ownerId,
                         const std::vector<std::string>& acceptedMarks, const std::string& account,
                         const std::string& su);
// The look's answer in a refused claim's error output.
std::optional<Look> refusedClaimFrom(const std::string& errorOutput);

// What a run does with the folder it found.
struct Verdict {
    bool take = false;
    std::vector<std::string> acceptedMarks;  // for claimCommand
    std::string refusal;                     // the sentence when not taken
    bool ask = false;                        // whether the editor asks about it
};
Verdict verdict(const Look& look, const TarveloLib::JSONObject& info, const std::string& server,
                const std::string& folder, const std::string& ownerId);

// The refusal of a folder found as the look says (naming the server, the
// folder and what to do).
std::string refusal(const Look& look, const std::string& server, const std::string& folder);

// The settings with the folder's question recorded (from a refused look).
TarveloLib::JSONObject withQuestion(TarveloLib::JSONObject info, const std::string& server, const std::string& folder,
                                    const Look& look);
// The settings with the folder recorded as deployed to at `when` (its
// question and answer gone).
TarveloLib::JSONObject withDeployed(TarveloLib::JSONObject info, const std::string& server,
                                    const std::string& folder, const std::string& when);

// A question the deployment's editor asks.
struct Question {
    std::string server;
    std::string folder;
    std::string mark;  // "" none
    std::string made;  // "made 2026-12-16 04:05 UTC", "last changed ...", or ""
};
std::vector<Question> questions(const TarveloLib::JSONObject& info);
std::string questionText(const Question& question);
std::string questionDetail(const Question& question);
// The settings once the question is answered: Yes records the mark to take,
// No only drops the question.
TarveloLib::JSONObject answered(TarveloLib::JSONObject info, const Question& question, bool take);

// "2026-12-16 04:05 UTC" for seconds since 1970.
std::string timeText(std::int64_t seconds);

} // namespace Tarvelo::ServerFolder
