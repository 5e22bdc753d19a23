// Every user setting, with its defaults, and the records nested in it.
//
// `Settings` has 37 fields in the order they are written to the state file. A default-constructed
// `Settings` equals `Settings::defaults()`: every member initializer below is the value an absent
// key takes when the settings are read (the eight required keys have defaults too, used only by
// `Settings::defaults()`). `ProxyConfig::password` and `Credential::password` live in memory only
// and are never written; a site password is saved only as `pass_enc` (see secret/password.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/enums.h"

namespace ostrel {

struct QueueSchedule {
    bool start_at_enabled = false;
    std::string start_at = "02:00";
    bool stop_at_enabled = false;
    std::string stop_at = "08:00";

    static QueueSchedule defaults() { return {}; }
    bool operator==(const QueueSchedule&) const = default;
};

struct QueueDef {
    std::uint32_t id = 0;  // 0 = the main queue, whose times are the four Settings fields
    std::string name;
    QueueSchedule schedule;

    bool operator==(const QueueDef&) const = default;
};

struct Credential {
    std::string pattern;  // address prefix or host pattern
    std::string user;
    std::string password;  // run-time only, never written
    std::string pass_enc;  // the protected password, lower-case hex
    // run-time only: pass_enc could not be decrypted at start-up; it is saved unchanged until the
    // user types a new password (the options page clears this flag when the password is edited).
    bool pass_enc_undecryptable = false;

    bool operator==(const Credential&) const = default;
};

struct ProxyConfig {
    ProxyMode mode = ProxyMode::None;
    ProxyKind kind = ProxyKind::Http;
    std::string pac_url;
    std::string host;
    std::string port;  // text; blank means 8080 when applied
    std::string user;
    std::string password;  // run-time only, never written

    bool operator==(const ProxyConfig&) const = default;
};

struct ServerLimit {
    std::string host;  // host pattern
    std::uint32_t connections = 8;

    bool operator==(const ServerLimit&) const = default;
};

struct SoundSetting {
    bool enabled = false;
    std::string path;  // empty, or not an existing file: the system beep

    bool operator==(const SoundSetting&) const = default;
};

struct Sounds {
    SoundSetting complete;
    SoundSetting failed;
    SoundSetting scheduler_start;
    SoundSetting scheduler_stop;

    bool operator==(const Sounds&) const = default;
};

struct Quota {
    bool enabled = false;
    std::uint64_t megabytes = 200;
    std::uint64_t hours = 5;

    bool operator==(const Quota&) const = default;
};

// The default texts and lists.
std::string default_auto_extensions();       // the five category lists joined (190 characters)
std::string default_excluded_sites();        // six host patterns (113 characters)
std::string default_antivirus_extensions();  // 71 characters
std::vector<QueueDef> default_queues();      // the main queue: id 0, "Main download queue"
// "Downloads" in USERPROFILE, else HOME, else "."; a set but empty variable gives "Downloads".
std::filesystem::path default_base_dir();

struct Settings {
    std::filesystem::path base_dir = default_base_dir();
    std::uint32_t connections = 8;
    std::uint32_t max_at_once = 4;
    bool watch_clipboard = true;
    bool start_at_enabled = false;
    std::string start_at = "02:00";
    bool stop_at_enabled = false;
    std::string stop_at = "08:00";
    Theme theme = Theme::Dark;
    bool run_on_startup = false;
    std::map<std::string, std::filesystem::path> category_dirs;
    bool show_start_dialog = true;
    bool add_to_queue_only = false;
    bool show_complete_dialog = true;
    std::string auto_extensions = default_auto_extensions();
    std::string excluded_sites = default_excluded_sites();
    ProxyConfig proxy;
    std::vector<ServerLimit> server_limits;
    Sounds sounds;
    std::vector<Credential> credentials;
    Quota quota;
    std::vector<QueueDef> queues = default_queues();
    std::uint32_t global_speed_limit_kbps = 0;
    DuplicateAction duplicate_action = DuplicateAction::Ask;
    std::string user_agent;
    std::string antivirus_cmd;
    std::string temp_dir;
    bool use_server_date = false;
    bool remember_last_dir = true;
    BlockKey block_key = BlockKey::Alt;
    bool ext_intercept = true;
    bool ext_video_button = true;
    Language language = Language::English;
    bool queue_panel_on_later = true;
    bool queue_panel_on_batch = true;
    bool antivirus_enabled = false;
    std::string antivirus_extensions = default_antivirus_extensions();

    static Settings defaults() { return {}; }
    bool operator==(const Settings&) const = default;
};

}  // namespace ostrel
