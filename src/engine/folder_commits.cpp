// Committing prepared folders on threads of their own, each as its folder's owner.
#include "engine/internal/folder_commits.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/internal/as_owner.hpp"

namespace engine {
namespace {

// Deleting old versions gains little from more threads at once; more would only hold more
// folders' locks while they wait.
constexpr std::size_t kMostAtOnce = 4;

}  // namespace

struct FolderCommits::Task {
    std::filesystem::path plugins_dir;
    std::optional<install::PreparedInstall> prepared;
    std::promise<Committed> result;

    void commit() {
        const AsOwner owner(plugins_dir);
        commit_here();
    }

    // The old version is deleted and the lock let go, still as the owner.
    void finish() {
        const AsOwner owner(plugins_dir);
        prepared.reset();
    }

    void run() {
        const AsOwner owner(plugins_dir);
        commit_here();
        prepared.reset();
    }

  private:
    void commit_here() {
        try {
            result.set_value(prepared->commit());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    }
};

FolderCommits::~FolderCommits() {
    for (const auto& task : held_) {
        task->finish();
    }
}

std::future<Committed> FolderCommits::start(const std::filesystem::path& plugins_dir,
                                            install::PreparedInstall prepared, bool last) {
    if (threads_.size() >= kMostAtOnce) {
        threads_.front().join();
        threads_.erase(threads_.begin());
    }
    auto task = std::make_shared<Task>();
    task->plugins_dir = plugins_dir;
    task->prepared.emplace(std::move(prepared));
    auto result = task->result.get_future();
    if (last) {
        task->commit();
        held_.push_back(std::move(task));
        return result;
    }
    try {
        threads_.emplace_back([task] { task->run(); });
    } catch (const std::system_error&) {
        task->run();
    }
    return result;
}

}  // namespace engine
