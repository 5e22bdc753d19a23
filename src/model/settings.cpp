// Default texts and lists of the settings, and the default download folder.
#include "model/settings.h"

#include <cstdlib>

namespace ostrel {

std::string default_auto_extensions() {
    return "zip rar r0* r1* arj gz sit sitx sea ace bz2 7z doc pdf ppt pps docx pptx mp3 wav wma mpa ram ra aac "
           "aif m4a tsa exe msi avi mpg mpe mpeg asf wmv mov qt rm mp4 flv m4v webm ogv ogg mkv ts tsv";
}

std::string default_excluded_sites() {
    // Two hosts of the system's update service, a certificate authority's site-seal host and
    // three further hosts whose addresses are never downloads.
    return "*.deb.debian.org security.debian.org seal.digicert.com ocsp.digicert.com *.services.mozilla.com "
           "fonts.gstatic.com";
}

std::string default_antivirus_extensions() {
    return "exe msi zip rar 7z iso apk scr bat cmd js vbs ps1 doc docx xls xlsx pdf";
}

std::vector<QueueDef> default_queues() { return {QueueDef{0, "Main download queue", QueueSchedule::defaults()}}; }

std::filesystem::path default_base_dir() {
    const char* home = std::getenv("USERPROFILE");
    if (!home) home = std::getenv("HOME");
    std::string dir = home ? home : ".";
    if (dir.empty()) return "Downloads";
    if (dir.back() != '/') dir += '/';
    return dir + "Downloads";
}

}  // namespace ostrel
