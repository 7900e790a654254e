#include "deploy/ServerFolder.h"

#include "deploy/DeploymentRecords.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TextUtilities.h"

#include <ctime>

namespace Tarvelo::ServerFolder {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

const std::string answerPrefix = "tarvelo-folder:";

std::string quoted(const std::string& text) {
    return ShellCommand::shellQuoted(text);
}

// The folder's parent (its $p) is one that only root can change: a folder
// (a link to one counts as it) owned by the account the command runs as
// (root) that neither its group nor others may write. Root changes the
// deployed folder by name in it.
const char* const parentIsRoots =
    "[ -d \"$p\" ] && [ \"$(stat -L -c %u -- \"$p\")\" = \"$(id -u)\" ] && a=$(stat -L -c %a -- \"$p\") && "
    "[ $((0$a & 022)) -eq 0 ]";

// The mark ($m) read as root into $found: its first line, at most 200 bytes.
// The read neither follows a link put there since it was checked nor waits
// on a FIFO.
const char* const readMark =
    "found=$(dd if=\"$m\" bs=200 count=1 iflag=nofollow,nonblock status=none) || exit 1; "
    "found=$(printf '%s\\n' \"$found\" | head -n 1)";

// The answer lines a look or a refused claim writes, after the folder
// ($1) has been made sure to be a folder: its mark and its time.
std::string markAndTime() {
    return std::string("m=\"$1/.tarvelo-deployment\"; "
                       "if [ -L \"$m\" ]; then echo 'tarvelo-folder:mark=(a link)'; "
                       "elif [ -f \"$m\" ]; then ") +
           readMark +
           "; printf 'tarvelo-folder:mark=%s\\n' \"$found\"; "
           "elif [ -e \"$m\" ]; then echo 'tarvelo-folder:marknotfile'; "
           "else echo 'tarvelo-folder:unmarked'; fi; "
           "b=$(stat -c %W -- \"$1\" 2>/dev/null); "
           "case \"$b\" in ''|0|-|*[!0-9]*) c=$(stat -c %Y -- \"$1\" 2>/dev/null) && echo \"tarvelo-folder:changed=$c\";; "
           "*) echo \"tarvelo-folder:made=$b\";; esac";
}

std::optional<Look> answerIn(const std::string& output) {
    std::optional<Look> look;
    std::int64_t made = 0;
    std::int64_t changed = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(answerPrefix, 0) != 0)
            continue;
        const std::string answer = line.substr(answerPrefix.size());
        auto number = [](const std::string& text) -> std::int64_t {
            if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
                return 0;
            return std::stoll(text);
        };
        if (answer == "absent")
            look = Look{Look::State::absent, "", 0, false};
        else if (answer == "notfolder")
            look = Look{Look::State::notFolder, "", 0, false};
        else if (answer == "openparent")
            look = Look{Look::State::openParent, "", 0, false};
        else if (answer == "marknotfile")
            look = Look{Look::State::markNotFile, "", 0, false};
        else if (answer == "unmarked")
            look = Look{Look::State::unmarked, "", 0, false};
        else if (answer.rfind("mark=", 0) == 0)
            look = Look{Look::State::marked, answer.substr(5), 0, false};
        else if (answer.rfind("made=", 0) == 0)
            made = number(answer.substr(5));
        else if (answer.rfind("changed=", 0) == 0)
            changed = number(answer.substr(8));
    }
    if (look) {
        look->time = made != 0 ? made : changed;
        look->timeIsBirth = made != 0;
    }
    return look;
}

JSONArray entriesOf(const JSONObject& info) {
    return TarveloLib::typedValue(info, DeploymentRecords::serverFoldersKey, JSONArray());
}

bool isEntryFor(const JSONValue& value, const std::string& server, const std::string& folder) {
    const JSONObject* entry = value.asObject();
    return entry != nullptr && TarveloLib::typedValue(*entry, "server", "") == server &&
           TarveloLib::typedValue(*entry, "folder", "") == folder;
}

std::optional<JSONObject> entryOf(const JSONObject& info, const std::string& server, const std::string& folder) {
    for (const JSONValue& value : entriesOf(info))
        if (isEntryFor(value, server, folder))
            return *value.asObject();
    return std::nullopt;
}

// The settings with the folder's entry changed (made when missing).
template <typename Change>
JSONObject withEntry(JSONObject info, const std::string& server, const std::string& folder, Change change) {
    JSONArray entries = entriesOf(info);
    JSONArray kept;
    JSONObject entry{{"server", JSONValue(server)}, {"folder", JSONValue(folder)}};
    for (const JSONValue& value : entries) {
        if (isEntryFor(value, server, folder))
            entry = *value.asObject();
        else
            kept.push_back(value);
    }
    change(entry);
    kept.push_back(JSONValue(std::move(entry)));
    info.set(DeploymentRecords::serverFoldersKey, JSONValue(std::move(kept)));
    return info;
}

std::string where(const std::string& server, const std::string& folder) {
    return "The folder " + TarveloLib::elidedForDisplay(folder) + " on the server " +
           TarveloLib::elidedForDisplay(server);
}

} // namespace

std::string lookCommand(const std::string& folder, const std::string& su) {
    const std::string script =
        std::string("p=${1%/*}; if [ -e \"$p\" ] || [ -L \"$p\" ]; then if ! { ") + parentIsRoots +
        "; }; then echo 'tarvelo-folder:openparent'; exit 0; fi; fi; "
        "if [ -L \"$1\" ] || { [ -e \"$1\" ] && [ ! -d \"$1\" ]; }; then echo 'tarvelo-folder:notfolder'; "
        "exit 0; fi; "
        "if [ ! -d \"$1\" ]; then echo 'tarvelo-folder:absent'; exit 0; fi; " +
        markAndTime();
    return su + "sh -c " + quoted(script) + " sh " + quoted(folder);
}

std::optional<Look> lookFrom(const std::string& output) {
    return answerIn(output);
}

std::string claimCommand(const std::string& folder, const std::string& ownerId,
                         const std::vector<std::string>& acceptedMarks, const std::string& account,
                         const std::string& su) {
    // $1 the folder, $2 the owner id, $3 the account, then the accepted
    // marks. The folder is made with a plain mkdir, so of two runs only one
    // makes it; a mark that is none of the accepted ones, or is not a
    // regular file, refuses with the look's answer before anything changes.
    //
    // Root changes the folder by name only once its parent is known to be
    // root's alone, and the folder is then left writable by root and its
    // account only. The login user may still write in it, so the mark is
    // never written by name there: it is made under a fresh name with
    // O_CREAT|O_EXCL (which follows no link and opens nothing that stands
    // there), already 0644 by the umask, and renamed over the old mark
    // (which replaces a link there rather than following it). The mark goes
    // in before the folder is given to the account, so a claim that fails
    // there (an account the server does not know) leaves the folder marked
    // as the deployment's, not a folder without a mark the next run asks
    // about.
    const std::string script =
        std::string("d=$1; own=$2; account=$3; shift 3; p=${d%/*}; m=\"$d/.tarvelo-deployment\"; umask 022; "
                    "mkdir -p -- \"$p\" || exit 1; "
                    "if ! { ") + parentIsRoots + "; }; then echo 'tarvelo-folder:openparent' >&2; exit 87; fi; "
        "if ! mkdir -- \"$d\" 2>/dev/null; then "
        "if [ -L \"$d\" ] || [ ! -d \"$d\" ]; then echo 'tarvelo-folder:notfolder' >&2; exit 87; fi; "
        "ok=no; if [ -L \"$m\" ]; then found='(a link)'; elif [ -f \"$m\" ]; then " + readMark +
        "; elif [ -e \"$m\" ]; then found=''; ok=never; else found=''; fi; "
        "if [ \"$ok\" = no ]; then if [ \"$found\" = \"$own\" ]; then ok=yes; else "
        "for a in \"$@\"; do [ \"$found\" = \"$a\" ] && ok=yes; done; fi; fi; "
        "if [ \"$ok\" != yes ]; then set -- \"$d\"; { " + markAndTime() + "; } >&2; exit 87; fi; fi; "
        "chmod u+rwx,go-w -- \"$d\" || exit 1; "
        "t=$(mktemp -u -- \"$m.XXXXXXXXXX\") || exit 1; "
        "printf '%s\\n' \"$own\" | dd of=\"$t\" conv=excl status=none && mv -fT -- \"$t\" \"$m\" || "
        "{ rm -f -- \"$t\"; exit 1; }; "
        "if [ -n \"$account\" ]; then chown -- \"$account\" \"$d\"; fi";
    std::string command = su + "sh -c " + quoted(script) + " sh " + quoted(folder) + " " + quoted(ownerId) + " " +
                          quoted(account);
    for (const std::string& mark : acceptedMarks)
        command += " " + quoted(mark);
    return command;
}

std::optional<Look> refusedClaimFrom(const std::string& errorOutput) {
    return answerIn(errorOutput);
}

Verdict verdict(const Look& look, const JSONObject& info, const std::string& server, const std::string& folder,
                const std::string& ownerId) {
    Verdict result;
    const std::optional<JSONObject> entry = entryOf(info, server, folder);
    const JSONValue* take = entry ? entry->find("take") : nullptr;
    const bool answeredYesFor = take != nullptr && take->isString();
    switch (look.state) {
    case Look::State::absent: result.take = true; break;
    case Look::State::notFolder:
    case Look::State::openParent:
    case Look::State::markNotFile: break;
    case Look::State::marked:
        if (!ownerId.empty() && look.mark == ownerId) {
            result.take = true;
        } else if (answeredYesFor && *take->asString() == look.mark) {
            result.take = true;
            result.acceptedMarks = {look.mark};
        } else {
            result.ask = true;
        }
        break;
    case Look::State::unmarked:
        // A folder this deployment deployed to before, or one the user
        // answered Yes for.
        if ((entry && entry->find("deployed") != nullptr) || (answeredYesFor && take->asString()->empty())) {
            result.take = true;
            result.acceptedMarks = {""};
        } else {
            result.ask = true;
        }
        break;
    }
    if (!result.take)
        result.refusal = refusal(look, server, folder);
    return result;
}

std::string refusal(const Look& look, const std::string& server, const std::string& folder) {
    const std::string place = where(server, folder);
    const std::string ask = "If this deployment made it, open this deployment's editor: it asks whether to take the "
                            "folder as this deployment's own.";
    switch (look.state) {
    case Look::State::notFolder:
        return TarveloLib::elidedForDisplay(folder) + " on the server " + TarveloLib::elidedForDisplay(server) +
               " is not a folder, so nothing was stopped or copied there. Move it away on the server, or give the "
               "project another name.";
    case Look::State::openParent: {
        const std::string parent = TarveloLib::elidedForDisplay(folder.substr(0, folder.rfind('/')));
        return "The folder " + parent + " on the server " + TarveloLib::elidedForDisplay(server) +
               " is not one that only root may change, so nothing was stopped or copied there. Make it a folder of "
               "root's that no other account may write (\"sudo chown root:root " + parent + " && sudo chmod go-w " +
               parent + "\"), then deploy again.";
    }
    case Look::State::markNotFile:
        return place + " holds a " + markFileName +
               " that is not a file (a folder, or something else that is not a regular file), so it is not taken as "
               "a mark and nothing was stopped or copied there. Move it out of that folder on the server, or give "
               "the project another name.";
    case Look::State::marked:
        return place + " carries the mark of another deployment, so nothing was stopped or copied there. Give the "
                       "project another name, or remove that folder on the server if no deployment needs it any more. " +
               ask;
    case Look::State::unmarked:
        return place + " carries no mark of this deployment (an earlier version of the application made its folders "
                       "without one), so nothing was stopped or copied there. " +
               ask + " Otherwise give the project another name.";
    case Look::State::absent: break;
    }
    return place + " changed while it was being checked, so nothing was stopped or copied there. Deploy again.";
}

JSONObject withQuestion(JSONObject info, const std::string& server, const std::string& folder, const Look& look) {
    std::string made;
    if (look.time != 0)
        made = (look.timeIsBirth ? "made " : "last changed ") + timeText(look.time);
    return withEntry(std::move(info), server, folder, [&](JSONObject& entry) {
        entry.set("question", JSONValue(JSONObject{{"mark", JSONValue(look.state == Look::State::marked ? look.mark : "")},
                                                   {"made", JSONValue(made)}}));
        entry.erase("take");
    });
}

JSONObject withDeployed(JSONObject info, const std::string& server, const std::string& folder,
                        const std::string& when) {
    return withEntry(std::move(info), server, folder, [&](JSONObject& entry) {
        entry.set("deployed", JSONValue(when));
        entry.erase("question");
        entry.erase("take");
    });
}

std::vector<Question> questions(const JSONObject& info) {
    std::vector<Question> result;
    for (const JSONValue& value : entriesOf(info)) {
        const JSONObject* entry = value.asObject();
        const JSONValue* question = entry ? entry->find("question") : nullptr;
        if (question == nullptr || !question->isObject())
            continue;
        result.push_back(Question{TarveloLib::typedValue(*entry, "server", ""),
                                  TarveloLib::typedValue(*entry, "folder", ""),
                                  TarveloLib::typedValue(*question->asObject(), "mark", ""),
                                  TarveloLib::typedValue(*question->asObject(), "made", "")});
    }
    return result;
}

std::string questionText(const Question& question) {
    return "Take the folder " + TarveloLib::elidedForDisplay(question.folder) + " on the server " +
           TarveloLib::elidedForDisplay(question.server) + (question.made.empty() ? "" : ", " + question.made + ",") +
           " as this deployment's own?";
}

std::string questionDetail(const Question& question) {
    const std::string consequence =
        " Take it only if this deployment made it: from then on Deploy stops its service, replaces its files with "
        "this deployment's and marks it as this deployment's.";
    if (question.mark.empty())
        return "It carries no mark of any deployment: earlier versions of the application made their folders "
               "without one." + consequence;
    return "It carries the mark of another deployment, which this deployment does not hold: another deployment "
           "(here or in another copy of the application) may be using it, or this deployment lost its own mark." +
           consequence;
}

JSONObject answered(JSONObject info, const Question& question, bool take) {
    return withEntry(std::move(info), question.server, question.folder, [&](JSONObject& entry) {
        entry.erase("question");
        if (take)
            entry.set("take", JSONValue(question.mark));
        else
            entry.erase("take");
    });
}

std::string timeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr)
        return std::to_string(seconds);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return std::string(text, length);
}

} // namespace Tarvelo::ServerFolder
