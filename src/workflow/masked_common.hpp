#pragma once

// What every part of the masked-source cut shares: how a kept object is told from a carrier
// of scripts, files or links into the document, and how it is trimmed to the keys it needs.

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quorvane::dossier::cut {

using Handle = QPDFObjectHandle;
using Keys = std::set<std::string, std::less<>>;

constexpr std::size_t MAX_DEPTH = 32;

// Every kind of action, by the names its /S takes.
extern const Keys ACTION_KINDS;

// What an address may lead to from a kept page: a page on the web or a mail, never a script.
bool safe_address(std::string_view address);

void keep_only(Handle dict, const Keys& keys);

bool in(const std::set<QPDFObjGen>& set, Handle object);

// A dictionary that is an action, a script, a file or a reference to one, though written
// with data alone: it is no drawing data of anything kept.
bool carrier(Handle dict);

// Data alone: numbers, names, strings and containers of them, never a stream, an action or a
// file.
bool plain(Handle value, std::size_t depth = 0);

// Of `dict`, the keys in `keys` whose value is data alone; every other key goes unless the
// caller sets it again.
void keep_plain(Handle dict, const Keys& keys);

// Why a cut could not be built.
struct Refused {
    enum { unreadable, cancelled } why;
};

}  // namespace quorvane::dossier::cut
