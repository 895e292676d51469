// Starting a worker thread for either face.
#include "engine/worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/text.hpp"

namespace engine {

// The catch covers only starting the thread. An exception that leaves the body ends the program,
// so bodies passed in catch their own.
Job start_worker(std::function<void()> body) {
    try {
        return Job(std::thread(std::move(body)));
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n",
                     text::error_text(error.code()).c_str());
        std::abort();
    }
}

}  // namespace engine
