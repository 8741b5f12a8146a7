#include "workflow/masked_common.hpp"

#include <qpdf/QPDFObjGen.hh>

namespace quorvane::dossier::cut {

const Keys ACTION_KINDS = {"/GoTo",      "/GoToR",      "/GoToE",      "/GoToDp",
                           "/Launch",    "/Thread",     "/URI",        "/Sound",
                           "/Movie",     "/Hide",       "/Named",      "/SubmitForm",
                           "/ResetForm", "/ImportData", "/JavaScript", "/SetOCGState",
                           "/Rendition", "/Trans",      "/GoTo3DView", "/RichMediaExecute"};

bool safe_address(std::string_view address) {
    // A control character (a NUL, a line break) lets a viewer open other than what was read.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : address.substr(0, colon))
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void keep_only(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key)) dict.removeKey(key);
}

bool in(const std::set<QPDFObjGen>& set, Handle object) {
    return object.isIndirect() && set.contains(object.getObjGen());
}

bool carrier(Handle dict) {
    for (const char* key : {"/JS", "/EF", "/RF", "/AA", "/Next", "/FS"})
        if (dict.hasKey(key)) return true;
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        return true;
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) return true;
    auto address = dict.getKey("/URI");
    return !address.isNull() && !(address.isString() && safe_address(address.getStringValue()));
}

bool plain(Handle value, std::size_t depth) {
    if (depth > 8) return false;
    if (value.isArray()) {
        for (auto item : value.aitems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    if (value.isDictionary()) {
        if (carrier(value)) return false;
        // A link up into the document's tree (a page, a field, a note) is no datum.
        for (const char* key : {"/Parent", "/P"})
            if (value.getKey(key).isDictionary()) return false;
        for (auto [key, item] : value.ditems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    return value.isNull() || value.isBool() || value.isNumber() || value.isName() ||
           value.isString();
}

void keep_plain(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key) || !plain(dict.getKey(key))) dict.removeKey(key);
    // What is kept is kept as what it draws: a type or kind that would make it a file or an
    // action goes with the rest.
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        dict.removeKey("/Type");
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) dict.removeKey("/S");
}

}  // namespace quorvane::dossier::cut
