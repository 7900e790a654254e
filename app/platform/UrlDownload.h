// A file download from an http or https address, on a thread of its own
// (libcurl). The body goes to the file "download" inside a new private
// folder (mode 0700) under $TMPDIR or /tmp; the receiver moves it away or
// removes it.
//
// Events, all on the download's own thread, in this order:
//   didWriteData (zero or more times; expected is -1 when the server sent no
//                 length),
//   didFinishDownloading (after a complete transfer with a 2xx status),
//   didComplete (always last; null after success, otherwise a
//                TarveloError::networkError: code -999 for a cancelled
//                download, the HTTP status for a status of 400 or more, the
//                libcurl code for any other failure).
//
// Thread safety: cancel() and the accessors may be called from any thread.
// The events are never called while a lock of this object is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvelo {

class UrlDownload : public std::enable_shared_from_this<UrlDownload> {
public:
    struct Events {
        std::function<void(int64_t bytesWritten, int64_t totalBytesWritten, int64_t totalBytesExpected)> didWriteData;
        std::function<void(const std::string& temporaryFile)> didFinishDownloading;
        std::function<void(std::exception_ptr error)> didComplete;
    };

    // The error code of a cancelled download.
    static constexpr int32_t cancelledCode = -999;

    // Starts the download and returns at once; nullptr when the address is
    // not a valid http or https address (no event is sent then).
    static std::shared_ptr<UrlDownload> start(const std::string& address, Events events);

    // Whether the text is an http or https address with a host and a path
    // whose last component is not empty.
    static bool isValidAddress(const std::string& address);

    // The address the download was made with.
    const std::string& address() const { return address_; }

    // Stops the transfer; didComplete follows with the cancelled error
    // (unless the transfer had already ended).
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    UrlDownload(std::string address, Events events) : address_(std::move(address)), events_(std::move(events)) {}
    void run();

    std::string address_;
    Events events_;
    std::atomic<bool> cancelled_{false};
};

// The SHA-256 digest of a file's bytes in lower-case hexadecimal; none when
// the file cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);

} // namespace Tarvelo
