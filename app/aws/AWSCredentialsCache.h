// The profiles of the AWS credentials file ("~/.aws/credentials") as the
// last completed read found them, for the windows that offer them.
//
// The file may be anything a user or another program put at its path, so
// it is never read on the main (GUI) thread: refresh() reads it on the
// global queue and hands the result over on the main queue, where it
// replaces the cached list and the listener hears of it. A refresh asked for
// while a read runs starts once that read has ended, so the list always
// ends up as a read begun after the last request found the file. accept()
// takes a list read elsewhere off the main thread (the credential dialog
// reads the file back after writing it); an answer of a read begun before
// that is dropped.
//
// Until the first read has ended, hasRead() is false and the list is empty.
// A read that fails (the path holds a FIFO, a folder, a file too large, a
// file without permission) leaves an empty list and failure() its sentence;
// a missing file is no failure: it holds no profiles. A profile whose name
// the tool cannot be given is left out of the list, and failure() names its
// line while the others are listed.
//
// Ownership: made through make() and held in a shared_ptr; the background
// read holds only a weak one, so a cache dropped meanwhile is not touched.
// Thread safety: main thread only (the read itself runs elsewhere).
#pragma once

#include "aws/EC2Credential.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class AWSCredentialsCache : public std::enable_shared_from_this<AWSCredentialsCache> {
public:
    static std::shared_ptr<AWSCredentialsCache> make();

    AWSCredentialsCache(const AWSCredentialsCache&) = delete;
    AWSCredentialsCache& operator=(const AWSCredentialsCache&) = delete;

    // Starts a read (or queues one behind the running read).
    void refresh();
    // Takes `credentials` as the file's profiles now, as a completed read.
    void accept(std::vector<AWSTypes::EC2Credential> credentials);

    // Whether a read has ended (or a list was accepted).
    bool hasRead() const { return hasRead_; }
    // Whether a read runs or waits to run.
    bool isReading() const { return reading_; }
    const std::vector<AWSTypes::EC2Credential>& credentials() const { return credentials_; }
    // The profile of that name in the cached list.
    std::optional<AWSTypes::EC2Credential> credential(const std::string& name) const;
    // Why the last read found no profiles, or which it left out ("" when it
    // found nothing wrong).
    const std::string& failure() const { return failure_; }

    // Called on the main thread after each completed read or accepted list.
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    AWSCredentialsCache() = default;
    void startRead();
    void finished(std::uint64_t generation, std::vector<AWSTypes::EC2Credential> credentials, std::string failure);
    void store(std::vector<AWSTypes::EC2Credential> credentials, std::string failure);

    std::vector<AWSTypes::EC2Credential> credentials_;
    std::string failure_;
    std::function<void()> listener_;
    // Counts reads started and lists accepted: an answer whose number is not
    // the last one is older than what the cache holds.
    std::uint64_t generation_ = 0;
    bool hasRead_ = false;
    bool reading_ = false;
    bool readAgain_ = false;
};

} // namespace Tarvelo
