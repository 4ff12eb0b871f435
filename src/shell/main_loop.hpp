#pragma once
// The GTK main loop as the parts of the shell share it: GTK and WebKit are touched on the
// main thread only, so work from elsewhere is posted to the loop.
#include <functional>

namespace qv {

// Runs fn on the main thread once the loop gets to it. Callable from any thread.
void post_to_main_loop(std::function<void()> fn);

}  // namespace qv
