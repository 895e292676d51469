// The package download: the body streamed into a file, the progress reported after each chunk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "net/client.hpp"
#include "words/words.hpp"

namespace api {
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

// Writes the body of a 200 answer into the destination file, which it creates only once such a
// head has arrived. Any other status ends the exchange before its body is read.
class FileWriter final : public client::ResponseSink {
  public:
    FileWriter(const std::filesystem::path& destination, const ProgressFn& on_progress)
        : destination_(destination), on_progress_(on_progress) {}
    ~FileWriter() override { close(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool on_head(std::uint16_t status) override {
        if (status != 200) {
            refused_status = status;
            return false;
        }
        fd_.reset(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
        return true;
    }

    bool on_body(std::string_view chunk) override {
        const std::size_t length = chunk.size();
        if (length == 0) {
            return true;  // libcurl may report an empty body this way; there is no chunk
        }
        if (auto error = files::write_all(fd_.get(), std::as_bytes(std::span(chunk)))) {
            failure = words::temp_file_write_failed(*error);
            return false;
        }
        done += length;
        if (background_) {
            background_->written(length);
        }
        if (on_progress_) {
            on_progress_(done);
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

    bool created() const { return fd_.valid(); }

    std::uint64_t done = 0;
    std::optional<std::uint16_t> refused_status;
    std::optional<std::string> failure;

  private:
    const std::filesystem::path& destination_;
    const ProgressFn& on_progress_;
    files::UniqueFd fd_;
    std::optional<BackgroundFlush> background_;
};

}  // namespace

std::expected<std::uint64_t, std::string> download(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   const ProgressFn& on_progress,
                                                   const Endpoint& endpoint) {
    FileWriter writer(destination, on_progress);
    const client::Outcome outcome =
        client::get(url, endpoint, writer, client::Schemes::http_and_https);
    if (writer.failure) {
        return std::unexpected(*writer.failure);
    }
    if (writer.refused_status) {
        return std::unexpected(words::download_refused(*writer.refused_status));
    }
    if (!outcome.ok) {
        if (!outcome.head_received) {
            return std::unexpected(words::download_failed(outcome.error));
        }
        return std::unexpected(words::download_interrupted(outcome.error));
    }
    if (!writer.created()) {
        // The exchange ended on a head that never counted as the answer.
        return std::unexpected(words::download_refused(outcome.status));
    }
    if (std::optional<std::string> failure = writer.sync()) {
        return std::unexpected(*failure);
    }
    writer.close();
    return writer.done;
}

}  // namespace api
