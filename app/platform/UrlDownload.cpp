/*
 * Runs a file download on a detached thread with libcurl, writing the body straight into a new
 * file inside a fresh temporary folder and reporting progress and outcome through the caller's
 * Events. start checks the address, runs libcurl's global setup once and hands a shared pointer to
 * the thread, which keeps the object alive until run returns. A Transfer ties the curl callbacks
 * to the download: writeBody and progress both poll the cancel flag, and writeBody counts the
 * bytes written. run turns every failure into an exception_ptr for didComplete and removes the
 * file and folder afterwards; sha256OfFile hashes a file separately.
 */
#include "platform/UrlDownload.h"

#include "TarveloLib/TarveloError.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Tarvelo {
namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by one transfer's curl callbacks; expected stays -1 until the server's announced
// length is known.
struct Transfer {
    UrlDownload* download;
    const UrlDownload::Events* events;
    int fd = -1;
    int64_t written = 0;
    int64_t expected = -1;
    bool writeFailed = false;
};

// Returning 0, on a cancel or a failed write, makes libcurl abort with a write error. A short
// write is retried from where it stopped until the whole chunk is in the file, and writeFailed
// tells run that the disk was the cause.
size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (transfer->download->isCancelled())
        return 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(transfer->fd, data + done, length - done);
        if (n <= 0) {
            transfer->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    transfer->written += static_cast<int64_t>(length);
    if (transfer->events->didWriteData)
        transfer->events->didWriteData(static_cast<int64_t>(length), transfer->written, transfer->expected);
    return length;
}

// Called by libcurl throughout the transfer; a nonzero return aborts it, so a cancel takes effect
// even while no body data arrives.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    return transfer->download->isCancelled() ? 1 : 0;
}

std::string temporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so the
    // pattern string becomes the folder's path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvelo-download-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        TarveloLib::throwSystemError("UrlDownload.cpp", "temporaryFolder()", 0);
    return pattern;
}

} // namespace

bool UrlDownload::isValidAddress(const std::string& address) {
    std::string rest;
    if (address.rfind("https://", 0) == 0)
        rest = address.substr(8);
    else if (address.rfind("http://", 0) == 0)
        rest = address.substr(7);
    else
        return false;
    const size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string::npos)
        return false;
    for (char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    std::string path = rest.substr(slash);
    const size_t query = path.find_first_of("?#");
    if (query != std::string::npos)
        path.resize(query);
    return !path.empty() && path.back() != '/';
}

std::shared_ptr<UrlDownload> UrlDownload::start(const std::string& address, Events events) {
    if (!isValidAddress(address))
        return nullptr;
    initialiseCurl();
    std::shared_ptr<UrlDownload> download(new UrlDownload(address, std::move(events)));
    // The lambda's copy of the shared pointer keeps the download alive on the detached thread
    // after the caller drops its own.
    std::thread([download] { download->run(); }).detach();
    return download;
}

void UrlDownload::run() {
    std::exception_ptr error;
    std::string folder;
    std::string file;
    bool finished = false;
    try {
        folder = temporaryFolder();
        file = folder + "/download";
        Transfer transfer{this, &events_};
        // O_EXCL refuses an existing file, and mode 0600 keeps the body private inside the private
        // folder.
        transfer.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (transfer.fd < 0)
            TarveloLib::throwFileError("UrlDownload.cpp", "run()", 0);

        CURL* curl = curl_easy_init();
        if (!curl) {
            ::close(transfer.fd);
            throw TarveloLib::TarveloError::networkError(-1, "The download could not be set up.");
        }
        char message[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, address_.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects may lead only to https addresses, whatever the first address's scheme.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        // The length the server announced is read at the first body write,
        // when the headers are in.
        struct LengthProbe {
            static size_t write(char* data, size_t size, size_t count, void* context) {
                auto* pair = static_cast<std::pair<Transfer*, CURL*>*>(context);
                // Asked only before the first byte is counted; when the server sent no length,
                // libcurl reports -1 and expected stays -1.
                if (pair->first->written == 0 && pair->first->expected < 0) {
                    curl_off_t length = -1;
                    if (curl_easy_getinfo(pair->second, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                        pair->first->expected = length;
                }
                return writeBody(data, size, count, pair->first);
            }
        };
        std::pair<Transfer*, CURL*> probe{&transfer, curl};
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, LengthProbe::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &probe);

        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The handle is freed and the file closed before any result is thrown, so no way out of
        // the try leaves them open.
        curl_easy_cleanup(curl);
        const bool closed = ::close(transfer.fd) == 0;

        // Cancel is checked first: a cancel makes libcurl fail with a write or callback error, and
        // that must be reported as cancelled, not as the libcurl error.
        if (cancelled_)
            throw TarveloLib::TarveloError::networkError(cancelledCode, "The download was cancelled.");
        if (code != CURLE_OK) {
            if (transfer.writeFailed)
                throw TarveloLib::TarveloError::fileError(-1, "The downloaded data could not be written.");
            throw TarveloLib::TarveloError::networkError(static_cast<int32_t>(code),
                                                         message[0] ? message : curl_easy_strerror(code));
        }
        if (status >= 400)
            throw TarveloLib::TarveloError::networkError(static_cast<int32_t>(status),
                                                         "The server answered with status " + std::to_string(status) +
                                                             ".");
        if (!closed)
            throw TarveloLib::TarveloError::fileError(-1, "The downloaded data could not be written.");
        finished = true;
    } catch (...) {
        error = std::current_exception();
    }
    // didFinishDownloading runs before the cleanup so the receiver can move the file away;
    // whatever it leaves is removed, and rmdir succeeds only on an empty folder.
    if (finished && events_.didFinishDownloading)
        events_.didFinishDownloading(file);
    // Whatever the receiver left behind goes now.
    if (!file.empty())
        ::unlink(file.c_str());
    if (!folder.empty())
        ::rmdir(folder.c_str());
    if (events_.didComplete)
        events_.didComplete(error);
}

// Reads the file in 64 KiB blocks into the digest; any failed open, read or digest step gives
// none. Each digest byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64
// characters.
std::optional<std::string> sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    unsigned char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else
            ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

} // namespace Tarvelo
