#pragma once

#include "core/asset_server.hpp"
#include "core/result.hpp"
#include "gobject_ptr.hpp"

#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace yanchu::gtk {

// The web context every view of the application shares: a persistent data directory of the
// application's own (so local storage survives a restart) and the shell scheme, registered
// before any view exists.
Result<GObjectPtr<WebKitWebContext>> create_web_context(std::string_view identifier,
                                                        const AssetServer& server);

// Makes WebKit hand the view's frames over in shared memory rather than as DMA-BUF. The view
// draws without GPU compositing, so the DMA-BUF renderer only costs start-up: its GPU set-up
// runs in this process before the web process is launched, while without it that set-up
// overlaps the web process's launch. A value the user set wins. Call it before any other thread
// starts (it changes the environment) and before the web context is made.
void prefer_shared_memory_frames();

// Where the web context keeps its data: the user's data directory plus the identifier.
std::string web_data_directory(std::string_view identifier);

} // namespace yanchu::gtk
