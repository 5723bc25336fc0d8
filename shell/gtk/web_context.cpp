/*
 * Builds the application's web context with per-identifier data and cache directories under the
 * user's data and cache roots, then registers the shell scheme on it. A separate call sets
 * WebKit's renderer environment switch.
 */
#include "web_context.hpp"

#include "shell_scheme.hpp"

namespace yanchu::gtk {
namespace {

std::string below(const char* base, std::string_view identifier) {
    // Joins base and identifier with the platform separator; the newly allocated result is copied
    // into a std::string and then freed.
    char* joined = g_build_filename(base, std::string(identifier).c_str(), nullptr);
    std::string path = joined;
    g_free(joined);
    return path;
}

} // namespace

void prefer_shared_memory_frames() {
    // The FALSE overwrite flag leaves any value already in the environment in place.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

std::string web_data_directory(std::string_view identifier) {
    return below(g_get_user_data_dir(), identifier);
}

Result<GObjectPtr<WebKitWebContext>> create_web_context(std::string_view identifier,
                                                        const AssetServer& server) {
    const auto data_directory = web_data_directory(identifier);
    const auto cache_directory = below(g_get_user_cache_dir(), identifier);
    // Only the data directory is created here, with owner-only mode 0700; a failure stops before
    // any WebKit object is made.
    if (g_mkdir_with_parents(data_directory.c_str(), 0700) != 0)
        return fail("cannot create the data directory " + data_directory);

    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_directory.c_str(),
                                        "base-cache-directory", cache_directory.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    if (!context) return fail("cannot create the web context");

    register_shell_scheme(context.get(), server);
    return context;
}

} // namespace yanchu::gtk
