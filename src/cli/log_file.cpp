// Appending dated lines to the --log-file.
#include "cli/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/text.hpp"
#include "words/cli_words.hpp"
#include "words/progress.hpp"

namespace cli {

std::string log_time(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char buffer[40];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(buffer, n);
    // %z gives "+0000"; ISO 8601's extended form wants "+00:00".
    if (out.size() >= 5) {
        out.insert(out.size() - 2, ":");
    }
    return out;
}

std::expected<LogFile, std::string> LogFile::open(const std::filesystem::path& file) {
    constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    // Made here: the mode is 0644 whatever the umask, so that the log can be read by all.
    int fd = ::open(file.c_str(), kAppend | O_CREAT | O_EXCL, 0644);
    if (fd != -1) {
        ::fchmod(fd, 0644);
    } else if (errno == EEXIST) {
        fd = ::open(file.c_str(), kAppend);
    }
    if (fd == -1) {
        return std::unexpected(
            words::log_file_failed(text::display_path(file), text::os_error(errno)));
    }
    files::UniqueFd held(fd);
    struct stat st {};
    if (::fstat(held.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::unexpected(
            words::log_file_failed(text::display_path(file), text::os_error(EISDIR)));
    }
    return LogFile(std::move(held));
}

void LogFile::line(const std::string& text) {
    if (!fd_.valid()) {
        return;
    }
    std::string entry = log_time(std::time(nullptr)) + " " + text;
    std::ranges::replace(entry, '\n', ' ');
    entry += '\n';
    // One write per line, so that lines of runs appending at once do not mix.
    const char* data = entry.data();
    std::size_t left = entry.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a log that cannot be written is no reason to stop the work
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void LogFile::stage(const engine::Progress& progress) {
    const std::string stage = words::progress_stage(progress);
    if (stage != last_stage_) {
        last_stage_ = stage;
        line(stage);
    }
}

}  // namespace cli
