// The package download: the body streamed into a file, one Progress message per chunk.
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
    FileWriter(const std::filesystem::path& destination, const ProgressContext& progress)
        : destination_(destination), progress_(progress) {}
    ~FileWriter() override { close(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool on_head(std::uint16_t status) override {
        if (status != 200) {
            refused_status = status;
            return false;
        }
        fd_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            failure = "无法写入临时文件 " + text::display_path(destination_) + "：" +
                      text::os_error(errno);
            return false;
        }
        try {
            background_.emplace(fd_);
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
        while (!chunk.empty()) {
            const ssize_t written = ::write(fd_, chunk.data(), chunk.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                failure = "写入临时文件失败：" + text::os_error(errno);
                return false;
            }
            if (written == 0) {
                failure = "写入临时文件失败：write accepted no bytes";
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
        }
        done += length;
        if (background_) {
            background_->written(length);
        }
        report();
        return true;
    }

    // Flushes the file to storage; the message when that fails.
    std::optional<std::string> sync() {
        const int earlier = background_ ? background_->stop() : 0;
        if (const int error = files::flush_to_storage(fd_); error != 0) {
            return "落盘失败：" + text::os_error(error);
        }
        if (earlier != 0) {
            return "落盘失败：" + text::os_error(earlier);
        }
        return std::nullopt;
    }

    void close() {
        background_.reset();  // its thread uses the descriptor
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool created() const { return fd_ >= 0; }

    std::uint64_t done = 0;
    std::optional<std::uint16_t> refused_status;
    std::optional<std::string> failure;

  private:
    void report() const {
        const std::uint64_t total = std::max<std::uint64_t>(progress_.total, 1);
        const float fraction =
            std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f) * 0.8f;
        // A failed send means the window has gone; the download goes on regardless.
        progress_.sender.send(Progress{"正在下载 Korva " + progress_.release.version + "… " +
                                           format_bytes(done) + " / " +
                                           format_bytes(progress_.total),
                                       fraction});
    }

    const std::filesystem::path& destination_;
    const ProgressContext& progress_;
    int fd_ = -1;
    std::optional<BackgroundFlush> background_;
};

std::string status_refused(std::uint16_t status) {
    return "下载失败：服务器返回 HTTP " + std::to_string(status);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    // printf rounds the exact binary value, so exact halves go to the even neighbour.
    char out[64];
    if (bytes < kMiB) {
        std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / double(kMiB));
    }
    return out;
}

std::expected<std::uint64_t, std::string> download(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   const ProgressContext& progress,
                                                   const Endpoint& endpoint) {
    FileWriter writer(destination, progress);
    const client::Outcome outcome =
        client::get(url, endpoint, writer, client::Schemes::http_and_https);
    if (writer.failure) {
        return std::unexpected(*writer.failure);
    }
    if (writer.refused_status) {
        return std::unexpected(status_refused(*writer.refused_status));
    }
    if (!outcome.ok) {
        if (!outcome.head_received) {
            return std::unexpected("下载失败：" + outcome.error);
        }
        return std::unexpected("下载中断：" + outcome.error);
    }
    if (!writer.created()) {
        // The exchange ended on a head that never counted as the answer.
        return std::unexpected(status_refused(outcome.status));
    }
    if (std::optional<std::string> failure = writer.sync()) {
        return std::unexpected(*failure);
    }
    writer.close();
    return writer.done;
}

}  // namespace api
