// The package download: the body streamed into a file, the progress reported after each chunk,
// a body that breaks off continued where it stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "net/api.hpp"
#include "net/internal/client.hpp"
#include "words/words.hpp"

namespace net {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kFlushEveryBytes = 16 * kMiB;

// Flushes the file to storage on a thread of its own while the download goes on, each time
// another stretch has been written, so that the flush at the end finds little left to do (it
// would otherwise wait for the whole file). Remembers the first failure: the system reports a
// failed flush only once, so the final flush could not see it again.
class BackgroundFlush {
  public:
    explicit BackgroundFlush(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~BackgroundFlush() { stop(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    void written(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            unflushed_ += bytes;
            if (unflushed_ < kFlushEveryBytes) {
                return;
            }
            unflushed_ = 0;
            requested_ = true;
        }
        wake_.notify_one();
    }

    // Ends the thread once its flush under way is done; the error number of the first failed
    // flush, or 0.
    int stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
        return error_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) {
                return;
            }
            requested_ = false;
            lock.unlock();
            const int error = ::fsync(fd_) == 0 ? 0 : errno;
            lock.lock();
            if (error_ == 0) {
                error_ = error;
            }
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t unflushed_ = 0;
    bool requested_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Where a "bytes first-last/length" Content-Range starts; nothing when it is not of that form.
std::optional<std::uint64_t> range_start(std::string_view content_range) {
    constexpr std::string_view unit = "bytes ";
    if (!content_range.starts_with(unit)) {
        return std::nullopt;
    }
    content_range.remove_prefix(unit.size());
    std::uint64_t first = 0;
    const auto [end, error] =
        std::from_chars(content_range.data(), content_range.data() + content_range.size(), first);
    if (error != std::errc() || end == content_range.data() ||
        end == content_range.data() + content_range.size() || *end != '-') {
        return std::nullopt;
    }
    return first;
}

// The headers of the first full answer, which a continuation must repeat: the same ETag, or
// without one the same Last-Modified.
struct Validators {
    std::string etag;
    std::string last_modified;

    bool matched_by(const client::Head& head) const {
        if (!etag.empty()) {
            return head.etag == etag;
        }
        return last_modified.empty() || head.last_modified == last_modified;
    }
};

// Writes the body into the destination file across the exchanges of one download: a 200 answer
// from the start, a 206 answer that continues exactly where the file ends. The file is created
// (or cut back) only once such a head has arrived; any other answer ends the exchange before its
// body is read. Never writes past the declared size.
class FileWriter final : public client::ResponseSink {
  public:
    FileWriter(const std::filesystem::path& destination, std::uint64_t declared_size,
               const ProgressFn& on_progress)
        : destination_(destination), declared_(declared_size), on_progress_(on_progress) {}
    ~FileWriter() override { close(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Before each exchange: the byte it asks for first (0: the whole body).
    void begin(std::uint64_t resume_from) {
        resume_from_ = resume_from;
        accepted = false;
        refused_status.reset();
        range_mismatch = false;
    }

    bool on_head(const client::Head& head) override {
        std::uint64_t keep = 0;
        if (head.status == 206 && resume_from_ != 0) {
            if (range_start(head.content_range) != resume_from_ || !first_.matched_by(head)) {
                range_mismatch = true;  // not the rest of the bytes we hold
                return false;
            }
            keep = resume_from_;
        } else if (head.status == 200) {
            first_ = Validators{head.etag, head.last_modified};
        } else {
            refused_status = head.status;
            return false;
        }
        if (!open_at(keep)) {
            return false;
        }
        accepted = true;
        report(keep);
        return true;
    }

    bool on_body(std::string_view chunk) override {
        if (chunk.empty()) {
            return true;  // libcurl may report an empty body this way; there is no chunk
        }
        received = written + chunk.size();
        const bool too_long = chunk.size() > declared_ - written;
        if (too_long) {
            chunk = chunk.substr(0, static_cast<std::size_t>(declared_ - written));
        }
        if (auto error = files::write_all(fd_.get(), std::as_bytes(std::span(chunk)))) {
            failure = words::temp_file_write_failed(*error);
            return false;
        }
        written += chunk.size();
        if (background_) {
            background_->written(chunk.size());
        }
        report(written);
        if (too_long) {
            overflowed = true;  // the caller reports the size; nothing past it reaches the disk
            return false;
        }
        return true;
    }

    // Flushes the file to storage; the message when that fails.
    std::optional<std::string> sync() {
        const int earlier = background_ ? background_->stop() : 0;
        if (const int error = files::flush_to_storage(fd_.get()); error != 0) {
            return words::flush_failed(text::os_error(error));
        }
        if (earlier != 0) {
            return words::flush_failed(text::os_error(earlier));
        }
        return std::nullopt;
    }

    void close() {
        background_.reset();  // its thread uses the descriptor
        fd_.reset();
    }

    // Tells the progress of bytes in hand, unless an earlier report told more already: a body
    // that starts over is not shown until it has passed what was shown.
    void report(std::uint64_t bytes) {
        if (bytes > reported_ && on_progress_) {
            reported_ = bytes;
            on_progress_(bytes);
        }
    }

    bool opened() const { return fd_.valid(); }

    std::uint64_t written = 0;   // bytes of the body in the file
    std::uint64_t received = 0;  // bytes of the body received, those kept from before included
    bool accepted = false;       // this exchange's head was taken as the answer
    bool range_mismatch = false;
    bool overflowed = false;
    std::optional<std::uint16_t> refused_status;
    std::optional<std::string> failure;

  private:
    // Opens the file (creating it when missing) and cuts it to the first `keep` bytes, where the
    // body goes on.
    bool open_at(std::uint64_t keep) {
        if (!fd_.valid()) {
            fd_.reset(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
            if (!fd_.valid()) {
                const int error = errno;
                failure = words::temp_file_create_failed(text::display_path(destination_),
                                                         text::os_error(error));
                return false;
            }
            try {
                background_.emplace(fd_.get());
            } catch (const std::system_error&) {
                // No thread to spare: the flush at the end does all the work.
            }
        }
        struct stat st {};
        const bool regular = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
        // Devices and pipes (tests write to /dev/full) have no length to cut.
        if (regular && (::ftruncate(fd_.get(), static_cast<off_t>(keep)) != 0 ||
                        ::lseek(fd_.get(), static_cast<off_t>(keep), SEEK_SET) < 0)) {
            failure = words::temp_file_write_failed(text::os_error(errno));
            return false;
        }
        written = keep;
        received = keep;
        return true;
    }

    const std::filesystem::path& destination_;
    const std::uint64_t declared_;
    const ProgressFn& on_progress_;
    std::uint64_t resume_from_ = 0;
    std::uint64_t reported_ = 0;
    Validators first_;
    files::UniqueFd fd_;
    std::optional<BackgroundFlush> background_;
};

// The bytes a file already holds: 0 when it is missing or not a regular file.
std::uint64_t bytes_held(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Waits for the pause unless a stop is requested first; true when it was. The stop request wakes
// the wait itself, so a cancel during the pause is taken at once.
bool stopped_during(std::chrono::milliseconds pause, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, stop, pause, [] { return false; });
    return stop.stop_requested();
}

}  // namespace

std::expected<std::uint64_t, std::string> download(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   std::uint64_t declared_size,
                                                   const ProgressFn& on_progress,
                                                   const Endpoint& endpoint, std::stop_token stop) {
    const std::uint64_t held = bytes_held(destination);
    if (held == declared_size && held != 0) {
        // Complete from an earlier run that failed later on; the digest check judges it.
        if (on_progress) {
            on_progress(held);
        }
        return held;
    }
    FileWriter writer(destination, declared_size, on_progress);
    std::uint64_t resume_from = held < declared_size ? held : 0;
    int retries_left = kDownloadRetries;
    int attempts_left = kMostDownloadAttempts;
    std::chrono::milliseconds pause = endpoint.retry_pause;
    std::optional<std::string> interruption;  // why the body last broke off
    for (;;) {
        writer.begin(resume_from);
        const client::Streaming streaming{.resume_from = resume_from,
                                          .stall_timeout = endpoint.stall_timeout};
        const client::Outcome outcome =
            client::get(url, endpoint, writer, client::Schemes::http_and_https, &streaming, stop);
        if (outcome.stopped) {
            return std::unexpected(std::string(words::kDownloadCancelled));
        }
        if (writer.failure) {
            return std::unexpected(*writer.failure);
        }
        if (writer.overflowed) {
            // Not the package that was declared: nothing of it is kept for a later run.
            writer.close();
            (void)::unlink(destination.c_str());
            return std::unexpected(std::string(words::kDownloadTooLong));
        }
        if (writer.range_mismatch) {
            resume_from = 0;  // the server's bytes are not ours to continue: from the start
            continue;
        }
        if (writer.refused_status) {
            if (interruption) {
                return std::unexpected(*interruption);
            }
            if (resume_from != 0) {
                resume_from = 0;  // what an earlier run left is not continued: from the start
                continue;
            }
            return std::unexpected(words::download_refused(*writer.refused_status));
        }
        if (!outcome.ok) {
            if (!outcome.head_received && !interruption) {
                return std::unexpected(words::download_failed(outcome.error));
            }
            interruption = words::download_interrupted(outcome.error);
            // An attempt that brought bytes was worth making: the count starts again, and only
            // the overall bound ends a server that keeps dropping the line.
            if (writer.opened() && writer.written > resume_from) {
                retries_left = kDownloadRetries;
                pause = endpoint.retry_pause;
            }
            if (retries_left == 0 || --attempts_left == 0) {
                return std::unexpected(*interruption);
            }
            --retries_left;
            if (stopped_during(pause, stop)) {
                return std::unexpected(std::string(words::kDownloadCancelled));
            }
            pause *= 2;
            if (writer.opened()) {
                resume_from = writer.written;
            }
            continue;
        }
        if (!writer.accepted) {
            // The exchange ended on a head that never counted as the answer.
            return std::unexpected(words::download_refused(outcome.status));
        }
        if (std::optional<std::string> failure = writer.sync()) {
            return std::unexpected(*failure);
        }
        writer.close();
        return writer.received;
    }
}

}  // namespace net
