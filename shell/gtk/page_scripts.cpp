#include "page_scripts.hpp"

#include <memory>

namespace yanchu::gtk {
namespace {

// Returning TRUE tells WebKit that this handler has replied. Every path replies exactly once.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const auto& answerer = *static_cast<MessageAnswerer*>(data);
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "the message is not text");
        return TRUE;
    }
    g_autofree char* text = jsc_value_to_string(value);
    const CommandAnswer answer = answerer(text);
    // A rejected command settles the page's promise as an error whose message is the reason.
    if (const auto* rejected = std::get_if<CommandRejected>(&answer)) {
        webkit_script_message_reply_return_error_message(reply, rejected->reason.c_str());
        return TRUE;
    }
    // The resolved value is serialised to JSON and parsed again inside the sender's JavaScript
    // context.
    const std::string result = std::get<CommandResolved>(answer).value.dump();
    g_autoptr(JSCValue) reply_value =
        jsc_value_new_from_json(jsc_value_get_context(value), result.c_str());
    webkit_script_message_reply_return_value(reply, reply_value);
    return TRUE;
}

} // namespace

void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source,
                          const std::string& origin, const std::vector<ScriptValue>& values) {
    std::string text{source};
    // The search resumes after the inserted value, so a value that contains its own placeholder is
    // not replaced again. For example, placeholder "@T@" with value "x@T@" in "a@T@b" gives
    // "ax@T@b".
    for (const auto& [placeholder, value] : values)
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    const std::string pattern = origin + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The content manager holds its own reference, so the local reference is dropped here.
    webkit_user_script_unref(script);
}

Result<void> answer_script_messages(WebKitUserContentManager* manager, const char* name,
                                    MessageAnswerer answerer) {
    // Registration fails when the name is already taken, which makes this function fail instead of
    // connecting a second callback.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, name,
                                                                                nullptr))
        return fail(std::string("the script message handler ") + name + " is already registered");
    // The detailed signal name means only messages for this handler reach on_message.
    const std::string signal = std::string("script-message-with-reply-received::") + name;
    // The answerer moves to the heap, and the closure's destroy notify deletes it when the signal
    // is disconnected.
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(on_message), new MessageAnswerer(std::move(answerer)),
        [](gpointer data, GClosure*) { delete static_cast<MessageAnswerer*>(data); },
        GConnectFlags{});
    return {};
}

} // namespace yanchu::gtk
