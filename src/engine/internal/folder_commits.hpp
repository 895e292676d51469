// Putting prepared folders in place off the run's own thread.
#pragma once

#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "install/install.hpp"

namespace engine {

using Committed = std::expected<install::InstallOutcome, std::string>;

// Each folder's new version is flushed to the device and put in place on a thread of its own,
// and its old version deleted there afterwards, while the run writes the next folder: the flush
// and the deletion mostly wait for the device, and the next folder's writing mostly computes.
// Everything handed over is finished before this goes.
class FolderCommits {
  public:
    FolderCommits() = default;
    FolderCommits(const FolderCommits&) = delete;
    FolderCommits& operator=(const FolderCommits&) = delete;
    ~FolderCommits();  // deletes what is held, then the threads are waited for as they go

    // Commits `prepared` as the owner of `plugins_dir`; its result arrives as soon as its names
    // are in place, before the old version is deleted. Where no thread can be started, the work
    // is done before this returns. The run's last folder has nothing to overlap with: it is
    // committed before this returns, on the calling thread, and its old version is deleted when
    // this object goes, after its result has been reported.
    std::future<Committed> start(const std::filesystem::path& plugins_dir,
                                 install::PreparedInstall prepared, bool last = false);

  private:
    struct Task;
    std::vector<std::shared_ptr<Task>> held_;
    std::vector<std::jthread> threads_;
};

}  // namespace engine
