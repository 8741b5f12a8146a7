/*
 * Cuts the font programs embedded in a PDF, and the CMaps and CID-to-glyph maps that lead to them,
 * down to what the document shows. The work runs in two passes: fonts are reported with the codes
 * shown in them, which become glyph names, characters, glyph numbers or CIDs gathered per stream,
 * and one write then replaces those streams. Fonts may share a stream, so the reports must come
 * before the write. TrueType, OpenType and CFF programs go through FreeType for lookups and
 * HarfBuzz for subsetting, while Type 1 programs are decrypted, filtered as text and encrypted
 * again.
 */
#include "workflow/masked_programs.hpp"

#include "workflow/masked_fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include <hb-subset.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace quorvane::dossier::cut {

namespace {

// The base encodings' glyph names for codes 32 to 255 ("." for none), and the characters the
// names in them stand for.
constexpr std::string_view STANDARD =
    "space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft "
    "parenright asterisk plus comma hyphen period slash zero one two three four five six "
    "seven eight nine colon semicolon less equal greater question at A B C D E F G H I J K L "
    "M N O P Q R S T U V W X Y Z bracketleft backslash bracketright asciicircum underscore "
    "quoteleft a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright "
    "asciitilde . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . "
    "exclamdown cent sterling fraction yen florin section currency quotesingle quotedblleft "
    "guillemotleft guilsinglleft guilsinglright fi fl . endash dagger daggerdbl "
    "periodcentered . paragraph bullet quotesinglbase quotedblbase quotedblright "
    "guillemotright ellipsis perthousand . questiondown . grave acute circumflex tilde "
    "macron breve dotaccent dieresis . ring cedilla . hungarumlaut ogonek caron emdash . . . "
    ". . . . . . . . . . . . . AE . ordfeminine . . . . Lslash Oslash OE ordmasculine . . . "
    ". . ae . . . dotlessi . . lslash oslash oe germandbls . . . . "
    "";
// A word's position is its code, counted from 32, so adding or dropping a word shifts all that
// follow. Every literal ends in a space because the pieces are joined: without it the last name of
// one line and the first of the next would merge. A name may serve several codes, as "bullet" does
// for 127 and 129.
constexpr std::string_view WIN_ANSI =
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft "
    "parenright asterisk plus comma hyphen period slash zero one two three four five six "
    "seven eight nine colon semicolon less equal greater question at A B C D E F G H I J K L "
    "M N O P Q R S T U V W X Y Z bracketleft backslash bracketright asciicircum underscore "
    "grave a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright "
    "asciitilde bullet Euro bullet quotesinglbase florin quotedblbase ellipsis dagger "
    "daggerdbl circumflex perthousand Scaron guilsinglleft OE bullet Zcaron bullet bullet "
    "quoteleft quoteright quotedblleft quotedblright bullet endash emdash tilde trademark "
    "scaron guilsinglright oe bullet zcaron Ydieresis space exclamdown cent sterling "
    "currency yen brokenbar section dieresis copyright ordfeminine guillemotleft logicalnot "
    "hyphen registered macron degree plusminus . . acute mu paragraph periodcentered cedilla "
    ". ordmasculine guillemotright onequarter onehalf threequarters questiondown Agrave "
    "Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex "
    "Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute Ocircumflex "
    "Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn "
    "germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave eacute "
    "ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute "
    "ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex udieresis yacute "
    "thorn ydieresis "
    "";
// Besides naming the codes of fonts with this base encoding, this list is searched backwards in
// truetype(), from glyph name to code, for a (1, 0) cmap. Some of its words, such as "DEL" and
// "apple", have no entry in UNICODES and so yield no character.
constexpr std::string_view MAC_ROMAN =
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft "
    "parenright asterisk plus comma hyphen period slash zero one two three four five six "
    "seven eight nine colon semicolon less equal greater question at A B C D E F G H I J K L "
    "M N O P Q R S T U V W X Y Z bracketleft backslash bracketright asciicircum underscore "
    "grave a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright "
    "asciitilde DEL Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute agrave "
    "acircumflex adieresis atilde aring ccedilla eacute egrave ecircumflex edieresis iacute "
    "igrave icircumflex idieresis ntilde oacute ograve ocircumflex odieresis otilde uacute "
    "ugrave ucircumflex udieresis dagger degree cent sterling section bullet paragraph "
    "germandbls registered copyright trademark acute dieresis notequal AE Oslash infinity "
    "plusminus lessequal greaterequal yen mu partialdiff summation product pi integral "
    "ordfeminine ordmasculine Omega ae oslash questiondown exclamdown logicalnot radical "
    "florin approxequal Delta guillemotleft guillemotright ellipsis nbspace Agrave Atilde "
    "Otilde OE oe endash emdash quotedblleft quotedblright quoteleft quoteright divide "
    "lozenge ydieresis Ydieresis fraction currency guilsinglleft guilsinglright fi fl "
    "daggerdbl periodcentered quotesinglbase quotedblbase perthousand Acircumflex "
    "Ecircumflex Aacute Edieresis Egrave Iacute Icircumflex Idieresis Igrave Oacute "
    "Ocircumflex apple Ograve Uacute Ucircumflex Ugrave dotlessi circumflex tilde macron "
    "breve dotaccent ring cedilla hungarumlaut ogonek caron "
    "";
// Pairs of a glyph name and its character in hexadecimal. The closing space matters: the parser in
// unicode_of_name stops at a value that no space follows, so the last pair would be lost without
// it.
constexpr std::string_view UNICODES =
    "fi FB01 fl FB02 onesuperior B9 twosuperior B2 threesuperior B3 nbspace A0 A 41 AE C6 Aacute "
    "C1 Acircumflex C2 Adieresis C4 Agrave C0 Aring C5 Atilde C3 B 42 C 43 "
    "Ccedilla C7 D 44 Delta 2206 E 45 Eacute C9 Ecircumflex CA Edieresis CB Egrave C8 Eth D0 "
    "Euro 20AC F 46 G 47 H 48 I 49 Iacute CD Icircumflex CE Idieresis CF Igrave CC J 4A K 4B "
    "L 4C Lslash 141 M 4D N 4E Ntilde D1 O 4F OE 152 Oacute D3 Ocircumflex D4 Odieresis D6 "
    "Ograve D2 Omega 2126 Oslash D8 Otilde D5 P 50 Q 51 R 52 S 53 Scaron 160 T 54 Thorn DE U "
    "55 Uacute DA Ucircumflex DB Udieresis DC Ugrave D9 V 56 W 57 X 58 Y 59 Yacute DD "
    "Ydieresis 178 Z 5A Zcaron 17D a 61 aacute E1 acircumflex E2 acute B4 adieresis E4 ae E6 "
    "agrave E0 ampersand 26 approxequal 2248 aring E5 asciicircum 5E asciitilde 7E asterisk "
    "2A at 40 atilde E3 b 62 backslash 5C bar 7C braceleft 7B braceright 7D bracketleft 5B "
    "bracketright 5D breve 2D8 brokenbar A6 bullet 2022 c 63 caron 2C7 ccedilla E7 cedilla "
    "B8 cent A2 circumflex 2C6 colon 3A comma 2C copyright A9 currency A4 d 64 dagger 2020 "
    "daggerdbl 2021 degree B0 dieresis A8 divide F7 dollar 24 dotaccent 2D9 dotlessi 131 e "
    "65 eacute E9 ecircumflex EA edieresis EB egrave E8 eight 38 ellipsis 2026 emdash 2014 "
    "endash 2013 equal 3D eth F0 exclam 21 exclamdown A1 f 66 five 35 florin 192 four 34 "
    "fraction 2044 g 67 germandbls DF grave 60 greater 3E greaterequal 2265 guillemotleft AB "
    "guillemotright BB guilsinglleft 2039 guilsinglright 203A h 68 hungarumlaut 2DD hyphen "
    "2D i 69 iacute ED icircumflex EE idieresis EF igrave EC infinity 221E integral 222B j "
    "6A k 6B l 6C less 3C lessequal 2264 logicalnot AC lozenge 25CA lslash 142 m 6D macron "
    "AF minus 2212 mu B5 multiply D7 n 6E nine 39 notequal 2260 ntilde F1 numbersign 23 o 6F "
    "oacute F3 ocircumflex F4 odieresis F6 oe 153 ogonek 2DB ograve F2 one 31 onehalf BD "
    "onequarter BC ordfeminine AA ordmasculine BA oslash F8 otilde F5 p 70 paragraph B6 "
    "parenleft 28 parenright 29 partialdiff 2202 percent 25 period 2E periodcentered B7 "
    "perthousand 2030 pi 3C0 plus 2B plusminus B1 product 220F q 71 question 3F questiondown "
    "BF quotedbl 22 quotedblbase 201E quotedblleft 201C quotedblright 201D quoteleft 2018 "
    "quoteright 2019 quotesinglbase 201A quotesingle 27 r 72 radical 221A registered AE ring "
    "2DA s 73 scaron 161 section A7 semicolon 3B seven 37 six 36 slash 2F space 20 sterling "
    "A3 summation 2211 t 74 thorn FE three 33 threequarters BE tilde 2DC trademark 2122 two "
    "32 u 75 uacute FA ucircumflex FB udieresis FC ugrave F9 underscore 5F v 76 w 77 x 78 y "
    "79 yacute FD ydieresis FF yen A5 z 7A zcaron 17E zero 30 "
    "";

using Names = std::array<std::string, 256>;

// The value of a hexadecimal digit in either case, or -1 for any other character, which callers
// use as the sign to stop.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Words are dealt out to codes from 32 up. A "." uses up its code but leaves the name empty, while
// an empty word from doubled spaces uses up none. Codes below 32 stay empty, so an empty string
// means "no name" wherever these tables are read.
Names table(std::string_view words) {
    Names out;
    std::size_t code = 32;
    for (std::size_t at = 0; at < words.size() && code < 256;) {
        auto end = words.find(' ', at);
        if (end == std::string_view::npos) end = words.size();
        if (auto word = words.substr(at, end - at); !word.empty()) {
            if (word != ".") out[code] = std::string(word);
            ++code;
        }
        at = end + 1;
    }
    return out;
}

// The tables are built on the first call and live as long as the program, so the reference
// returned stays valid. Any name other than the two tested gives the standard encoding; callers
// pass "" to ask for it on purpose.
const Names& base_names(const std::string& encoding) {
    static const Names standard = table(STANDARD), win = table(WIN_ANSI), mac = table(MAC_ROMAN);
    if (encoding == "/WinAnsiEncoding") return win;
    if (encoding == "/MacRomanEncoding") return mac;
    return standard;
}

// Listed names come first, then the two spelled-out forms: "uni20AC" gives 0x20AC, and "u1F600"
// gives 0x1F600. The list has to go first because ordinary names such as "uacute" also start with
// "u". A name that fits none of these has no character, and the font then has to reach its glyph
// by code or by name.
std::optional<unsigned> unicode_of_name(const std::string& name) {
    static const std::map<std::string, unsigned, std::less<>> known = [] {
        std::map<std::string, unsigned, std::less<>> out;
        std::string_view all = UNICODES;
        for (std::size_t at = 0; at < all.size();) {
            auto space = all.find(' ', at);
            // The value runs from after the name's space to the next one; `at` then moves past
            // that space to the next name.
            auto end = all.find(' ', space + 1);
            if (space == std::string_view::npos || end == std::string_view::npos) break;
            out.emplace(
                all.substr(at, space - at),
                std::stoul(std::string(all.substr(space + 1, end - space - 1)), nullptr, 16));
            at = end + 1;
        }
        return out;
    }();
    if (auto found = known.find(name); found != known.end()) return found->second;
    // One character that is not a hexadecimal digit rejects the whole name, so "union" is not
    // misread as a "u" form. The callers pass six digits at most, which cannot overflow the
    // result.
    auto hex_value = [](std::string_view digits) -> std::optional<unsigned> {
        unsigned v = 0;
        for (char c : digits) {
            auto d = digit(c);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    };
    if (name.size() == 7 && name.starts_with("uni"))
        return hex_value(std::string_view(name).substr(3));
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u')
        return hex_value(std::string_view(name).substr(1));
    return std::nullopt;
}

// The stream's data with all its filters undone. qpdf throws where it cannot decode them, so
// callers need a handler: those for CMaps and glyph maps have their own, and cut() relies on the
// one in write().
std::string bytes_of(Handle stream) {
    auto data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Bytes read as one big-endian number: 01 02 gives 258, and no bytes give 0. Beyond eight bytes
// the leading ones are shifted out.
std::uint64_t number(std::string_view bytes) {
    std::uint64_t n = 0;
    for (char c : bytes) n = (n << 8) | static_cast<unsigned char>(c);
    return n;
}

// Font tables are big-endian, so the high byte goes first: 0x1234 is written as 12 34. Bits above
// the sixteenth are dropped.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// FreeType's library and a face read from memory, each released with its owner.
struct Library {
    FT_Library lib = nullptr;
    Library() {
        // A failed start leaves a null handle, which Face accepts and turns into a null face, so
        // callers need to test the face alone.
        if (FT_Init_FreeType(&lib)) lib = nullptr;
    }
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};
// FreeType reads from the caller's memory and takes no copy, so `data` must outlive this object.
// The library must outlive it too, which is why a Library is declared before any Face that uses
// it.
struct Face {
    FT_Face face = nullptr;
    Face(FT_Library lib, const std::string& data) {
        if (!lib || data.empty() ||
            FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()),
                               static_cast<FT_Long>(data.size()), 0, &face))
            face = nullptr;
    }
    ~Face() {
        if (face) FT_Done_Face(face);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
};

// Holds one HarfBuzz reference and gives it back at the end of the scope. It takes over the
// reference it is given and adds none, so a pointer must be wrapped once only; copying is deleted
// because two owners would release the same reference twice. The destroy calls accept null, so a
// failed creation can be wrapped before it is tested.
template <typename T, void (*Release)(T*)>
struct Owned {
    T* p;
    explicit Owned(T* given) : p(given) {}
    ~Owned() { Release(p); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
using Blob = Owned<hb_blob_t, hb_blob_destroy>;
using HbFace = Owned<hb_face_t, hb_face_destroy>;
using Input = Owned<hb_subset_input_t, hb_subset_input_destroy>;

// The bytes are copied out, so the result stays good after the blob is released.
std::string blob_bytes(hb_blob_t* blob) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return data ? std::string(data, length) : std::string();
}

// A copy of `data` as HarfBuzz's blob, which it owns.
hb_blob_t* blob_of(const std::string& data) {
    // The callback deletes this copy when the last reference to the blob goes. The caller's string
    // may therefore disappear while a face built on the blob is still in use.
    auto* copy = new std::string(data);
    return hb_blob_create(copy->data(), static_cast<unsigned>(copy->size()),
                          HB_MEMORY_MODE_READONLY, copy,
                          [](void* p) { delete static_cast<std::string*>(p); });
}

constexpr hb_tag_t CMAP = HB_TAG('c', 'm', 'a', 'p');
// Tags are always four bytes, so the shorter name is padded with a space.
constexpr hb_tag_t CFF = HB_TAG('C', 'F', 'F', ' ');

// The font in `face` with `glyphs` (and .notdef) alone, under their own numbers where
// `retain`, with no glyph names unless `names`, and with `cmap` for its cmap where given (none
// otherwise). Layout tables go: a viewer shapes nothing, and HarfBuzz would add the glyphs they
// substitute. Where HarfBuzz refuses a table, the font is tried again with those a viewer
// draws from alone, then without its hinting.
std::optional<hb_face_t*> subset_once(hb_face_t* face, const std::set<unsigned>& glyphs,
                                      bool retain, bool names, int attempt) {
    Input input(hb_subset_input_create_or_fail());
    if (!input.p) return std::nullopt;
    // Glyphs are asked for by number alone. With no characters in the input, only the set below
    // and the glyphs HarfBuzz needs to draw them decide what stays.
    hb_set_clear(hb_subset_input_unicode_set(input.p));
    auto* kept = hb_subset_input_glyph_set(input.p);
    hb_set_clear(kept);
    // Glyph 0 is .notdef, which a font must have and which codes without a glyph fall back to.
    hb_set_add(kept, 0);
    for (auto g : glyphs) hb_set_add(kept, g);
    // The cmap is dropped here in every case; subset_face adds a newly built one where the caller
    // has one to give.
    auto* drop = hb_subset_input_set(input.p, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"cmap", "GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "morx", "mort",
                            "kerx", "feat", "prop", "Silf", "Glat", "Gloc", "Sill", "DSIG"})
        hb_set_add(drop, HB_TAG(tag[0], tag[1], tag[2], tag[3]));
    if (attempt > 0) {
        static const std::set<hb_tag_t> drawn = [] {
            std::set<hb_tag_t> out;
            for (const char* tag : {"glyf", "loca", "head", "hhea", "hmtx", "maxp", "post", "cvt ",
                                    "fpgm", "prep", "CFF ", "vhea", "vmtx", "OS/2"})
                out.insert(HB_TAG(tag[0], tag[1], tag[2], tag[3]));
            return out;
        }();
        std::array<hb_tag_t, 64> tags{};
        unsigned count = tags.size();
        // The tags come in pages of 64, and a full page means there may be more. A face with 70
        // tables takes two rounds, 64 and then 6; one with exactly 64 takes a second round that
        // returns none and ends the loop.
        for (unsigned start = 0; count == tags.size(); start += count) {
            count = tags.size();
            hb_face_get_table_tags(face, start, &count, tags.data());
            for (unsigned i = 0; i < count; ++i)
                if (!drawn.contains(tags[i])) hb_set_add(drop, tags[i]);
        }
    }
    // Without this flag HarfBuzz would empty the outline of .notdef, and codes that show it would
    // look different.
    unsigned flags = HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
    if (retain) flags |= HB_SUBSET_FLAGS_RETAIN_GIDS;
    if (names) flags |= HB_SUBSET_FLAGS_GLYPH_NAMES;
    if (attempt > 1) flags |= HB_SUBSET_FLAGS_NO_HINTING;
    hb_subset_input_set_flags(input.p, flags);
    auto* out = hb_subset_or_fail(face, input.p);
    if (!out) return std::nullopt;
    // The caller receives the reference and must release it, as subset_face does through HbFace.
    return out;
}

// Runs up to three attempts, each asking less of the font than the one before, and stops at the
// first that succeeds. The result is a complete font file; an empty one counts as failure, so the
// caller never replaces a program with nothing.
std::optional<std::string> subset_face(hb_face_t* face, const std::set<unsigned>& glyphs,
                                       bool retain, bool names,
                                       const std::optional<std::string>& cmap) {
    std::optional<hb_face_t*> made;
    for (int attempt = 0; attempt < 3 && !made; ++attempt)
        made = subset_once(face, glyphs, retain, names, attempt);
    if (!made) return std::nullopt;
    // HarfBuzz returns the subset as a face builder, which is why a table can still be added to it
    // before its bytes are taken.
    HbFace out(*made);
    if (cmap) {
        Blob table(blob_of(*cmap));
        hb_face_builder_add_table(out.p, CMAP, table.p);
    }
    Blob result(hb_face_reference_blob(out.p));
    auto bytes = blob_bytes(result.p);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// A cmap table holding, for each encoding the source's had, the characters given with their
// glyphs.
using Charmap = std::map<std::pair<unsigned, unsigned>, std::map<std::uint32_t, unsigned>>;

// Builds the header and the subtables side by side, because each record in the header holds its
// subtable's offset from the start of the table. The records must be sorted by platform and
// encoding, which the order of the map's keys provides. An encoding without characters still gets
// a valid subtable.
std::string cmap_table(const Charmap& maps) {
    std::string head, body;
    put16(head, 0);
    put16(head, static_cast<unsigned>(maps.size()));
    // The header takes 4 bytes and each record 8, so with two encodings the first subtable starts
    // at 20.
    auto offset = static_cast<std::uint32_t>(4 + 8 * maps.size());
    for (const auto& [id, entries] : maps) {
        put16(head, id.first);
        put16(head, id.second);
        put32(head, offset + static_cast<std::uint32_t>(body.size()));
        std::string sub;
        // The entries are sorted, so the last key alone tells whether any character lies beyond
        // the 16 bits that format 4 can hold.
        bool wide = !entries.empty() && entries.rbegin()->first > 0xFFFF;
        if (wide) {
            // Format 12: a group for each character.
            put16(sub, 12);
            put16(sub, 0);
            put32(sub, static_cast<std::uint32_t>(16 + 12 * entries.size()));
            put32(sub, 0);
            put32(sub, static_cast<std::uint32_t>(entries.size()));
            for (auto [c, g] : entries) {
                // First character, last character and first glyph of the group. First and last are
                // equal because each group holds one character.
                put32(sub, c);
                put32(sub, c);
                put32(sub, g);
            }
        } else {
            // Format 4: a segment for each character, and the closing one.
            auto segments = static_cast<unsigned>(entries.size() + 1);
            // The search fields of format 4: twice the largest power of two that fits in the
            // number of segments, that power's exponent, and what is left of twice the segments.
            // With two characters there are 3 segments, giving 4, 1 and 2; with none there is 1
            // segment, giving 2, 0 and 0.
            unsigned range = 1, selector = 0;
            while (range * 2 <= segments) {
                range *= 2;
                ++selector;
            }
            range *= 2;
            put16(sub, 4);
            // Seven header fields and one padding field make 16 bytes, and each segment adds four
            // fields of 2 bytes. Three segments give 40.
            put16(sub, 16 + 8 * segments);
            put16(sub, 0);
            put16(sub, segments * 2);
            put16(sub, range);
            put16(sub, selector);
            put16(sub, segments * 2 - range);
            // The arrays follow in fixed order: last characters, padding, first characters,
            // deltas, range offsets. The first two hold the same values, since a segment covers
            // one character. 0xFFFF closes both, as the format requires.
            for (auto [c, g] : entries) put16(sub, c);
            put16(sub, 0xFFFF);
            put16(sub, 0);
            for (auto [c, g] : entries) put16(sub, c);
            put16(sub, 0xFFFF);
            // A reader adds the delta to the character modulo 65536 to get the glyph. Character
            // 0xF041 (61505) with glyph 36 stores 4067, and 61505 + 4067 = 65572, which wraps to
            // 36.
            for (auto [c, g] : entries) put16(sub, (g - c) & 0xFFFF);
            // The closing segment's delta takes 0xFFFF to glyph 0.
            put16(sub, 1);
            // A range offset of zero tells the reader to use the delta and no glyph array.
            for (std::size_t i = 0; i < segments; ++i) put16(sub, 0);
        }
        body += sub;
    }
    return head + body;
}

// eexec's cipher, over a Type 1 font's private part (key 55665) and each glyph (4330).
std::string decrypt(std::string_view in, std::uint16_t r, std::size_t skip) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        out += static_cast<char>(c ^ (r >> 8));
        // The key moves on with the cipher byte, so decryption has to start at the first byte and
        // cannot jump ahead. The cast keeps the key to 16 bits.
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    // The leading bytes are padding that the cipher needs at the start. Data no longer than the
    // padding gives an empty string.
    return skip < out.size() ? out.substr(skip) : std::string();
}
// Puts four zero bytes in front, matching the four that decrypt() skips. With the key 55665
// (0xD971) the first byte written is 0xD9, which is not a hexadecimal digit, so a reader takes the
// result for binary.
std::string encrypt(std::string_view in, std::uint16_t r) {
    std::string out;
    out.reserve(in.size() + 4);
    std::string plain = std::string(4, '\0') + std::string(in);
    for (char ch : plain) {
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(ch) ^ (r >> 8));
        out += static_cast<char>(c);
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    return out;
}

// PostScript's white space, which includes the null byte.
bool space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The components a glyph's `seac` names, by their standard codes.
std::vector<unsigned> accents(std::string_view glyph) {
    // Walks the decrypted charstring and keeps only the operands waiting for the next operator.
    // Numbers are coded by their first byte: 139 is 0, 247 followed by 0 is 108, 251 followed by 0
    // is -108, and 255 introduces a signed number of four bytes.
    std::vector<long> stack;
    for (std::size_t i = 0; i < glyph.size(); ++i) {
        auto v = static_cast<unsigned char>(glyph[i]);
        if (v >= 32 && v <= 246) {
            stack.push_back(static_cast<long>(v) - 139);
        } else if (v >= 247 && v <= 254 && i + 1 < glyph.size()) {
            long w = static_cast<unsigned char>(glyph[++i]);
            stack.push_back(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108);
        } else if (v == 255 && i + 4 < glyph.size()) {
            std::uint32_t n = 0;
            for (int k = 0; k < 4; ++k) n = (n << 8) | static_cast<unsigned char>(glyph[++i]);
            stack.push_back(static_cast<std::int32_t>(n));
        } else if (v == 12 && i + 1 < glyph.size()) {
            // Operator 12 6 is seac. Its last two operands are the base character's code and the
            // accent's, so the top of the stack is all that is needed. Codes outside 0 to 255 are
            // left out, which lets the caller index the standard names directly.
            if (static_cast<unsigned char>(glyph[++i]) == 6 && stack.size() >= 2) {
                auto a = stack[stack.size() - 1], b = stack[stack.size() - 2];
                std::vector<unsigned> out;
                for (auto code : {a, b})
                    if (code >= 0 && code < 256) out.push_back(static_cast<unsigned>(code));
                return out;
            }
            // Other operators use up their operands, so these must not be counted towards a later
            // seac.
            stack.clear();
        } else {
            stack.clear();
        }
    }
    return {};
}

// The code and name of each "dup <code> /<name> put" of a Type 1 font's encoding, where each
// starts and ends.
struct EncodingEntry {
    std::size_t start, end;
    unsigned code;
    std::string name;
};
// The positions refer to `clear`, so the caller can cut entries out of that same text. For "dup 65
// /A put" the code is 65, the name "A", and the end lies 13 characters after the start. Anything
// in another form is passed over and stays in the encoding. Entries come back in the order of the
// text, which the cutting relies on.
std::vector<EncodingEntry> builtin_entries(const std::string& clear) {
    std::vector<EncodingEntry> out;
    auto at = clear.find("/Encoding");
    if (at == std::string::npos) return out;
    // The search ends where the encoding's definition does, so that a "dup" further on is not
    // taken for an entry.
    auto stop = clear.find("readonly def", at);
    if (stop == std::string::npos) stop = clear.find(" def", at);
    if (stop == std::string::npos) stop = clear.size();
    for (auto pos = clear.find("dup ", at); pos != std::string::npos && pos < stop;
         pos = clear.find("dup ", pos + 4)) {
        std::size_t i = pos + 4;
        unsigned code = 0;
        std::size_t digits = 0;
        // Four digits at most keep the number from overflowing, and the test below rejects those
        // above 255.
        while (i < clear.size() && std::isdigit(static_cast<unsigned char>(clear[i])) &&
               digits < 4) {
            code = code * 10 + static_cast<unsigned>(clear[i++] - '0');
            ++digits;
        }
        if (!digits || code > 255) continue;
        while (i < clear.size() && space(clear[i])) ++i;
        if (i >= clear.size() || clear[i] != '/') continue;
        auto name_start = ++i;
        while (i < clear.size() && !space(clear[i]) && clear[i] != '/') ++i;
        auto name = clear.substr(name_start, i - name_start);
        while (i < clear.size() && space(clear[i])) ++i;
        if (clear.compare(i, 3, "put") != 0) continue;
        out.push_back({pos, i + 3, code, name});
    }
    return out;
}

struct Type1Parts {
    std::string clear, secret, trailer;
};

// A Type 1 program with the glyphs named `wanted` (and .notdef, and the accents they are built
// from) alone; its encoding names those alone. Nothing where its layout is not the usual one.
std::optional<Type1Parts> cut_type1(const std::string& data, std::size_t length1,
                                    std::size_t length2, std::set<std::string> wanted,
                                    const std::set<unsigned>& builtin_codes) {
    // Without the length of the clear part there is no telling where the encrypted part starts, so
    // the program is left as it is.
    if (length1 == 0 || length1 > data.size()) return std::nullopt;
    // A missing length arrives as 0 and then takes all that follows the clear part; one that is
    // too large is held to the data. With 1000 bytes, a first length of 300 and a second of 0, the
    // encrypted part is 700 bytes and the trailer is empty.
    length2 = std::min(length2 ? length2 : data.size() - length1, data.size() - length1);
    Type1Parts out{data.substr(0, length1), {}, data.substr(length1 + length2)};
    std::string secret = data.substr(length1, length2);
    // An encrypted part written in hexadecimal, as some makers do.
    if (secret.size() >= 4 && std::all_of(secret.begin(), secret.begin() + 4, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        // Digits are joined in pairs and everything between them, such as line breaks, is skipped.
        // The part is written back in binary, whichever form it came in.
        std::string bin;
        int high = -1;
        for (char c : secret) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
            int d = digit(c);
            if (high < 0) {
                high = d;
            } else {
                bin += static_cast<char>(high * 16 + d);
                high = -1;
            }
        }
        secret = bin;
    }
    auto plain = decrypt(secret, 55665, 4);
    // The number of padding bytes before each charstring is 4 unless the program states another. A
    // negative value ends the cut, since decrypt() needs a count to skip.
    std::size_t len_iv = 4;
    if (auto at = plain.find("/lenIV"); at != std::string::npos) {
        auto i = at + 6;
        while (i < plain.size() && space(plain[i])) ++i;
        if (i < plain.size() && plain[i] == '-') return std::nullopt;
        std::size_t v = 0;
        while (i < plain.size() && std::isdigit(static_cast<unsigned char>(plain[i])))
            v = v * 10 + static_cast<std::size_t>(plain[i++] - '0');
        len_iv = v;
    }
    auto entries = builtin_entries(out.clear);
    // A code read through the program's own encoding is turned into a glyph name here, as the
    // glyphs below are chosen by name alone. `wanted` is a copy, so the names gathered for the
    // fonts do not change.
    for (const auto& e : entries)
        if (builtin_codes.contains(e.code)) wanted.insert(e.name);
    // A program may name the standard encoding instead of listing entries, in which case the codes
    // go through that table.
    if (!builtin_codes.empty() && out.clear.find("StandardEncoding def") != std::string::npos)
        for (auto c : builtin_codes)
            if (!base_names("").at(c).empty()) wanted.insert(base_names("")[c]);
    auto dict = plain.find("/CharStrings");
    if (dict == std::string::npos) return std::nullopt;
    auto begin = plain.find("begin", dict);
    if (begin == std::string::npos) return std::nullopt;
    std::size_t i = begin + 5;
    // Takes the next word and moves `i` to just after it. The parser below depends on that
    // position, since the binary data starts exactly one space after the word that announces it.
    auto word = [&] {
        while (i < plain.size() && space(plain[i])) ++i;
        auto start = i;
        while (i < plain.size() && !space(plain[i])) ++i;
        return plain.substr(start, i - start);
    };
    // Each glyph's entry, and its charstring's bytes within it.
    struct Glyph {
        std::string name, text;
        std::size_t start, length;
    };
    std::vector<Glyph> glyphs;
    std::size_t end = 0;
    // Reads entries such as "/A 5 RD xxxxx ND" until "end". The data is skipped by its stated
    // length and never searched, because its bytes can look like spaces or names. Any departure
    // from this pattern gives up the whole cut, as a wrong position would damage every glyph after
    // it.
    while (true) {
        while (i < plain.size() && space(plain[i])) ++i;
        if (i >= plain.size()) return std::nullopt;
        if (plain[i] != '/') {
            end = i;
            if (word() != "end") return std::nullopt;
            break;
        }
        auto start = i;
        auto name = word().substr(1);
        auto length = word();
        if (length.empty() || length.size() > 6 ||
            !std::all_of(length.begin(), length.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        auto n = std::stoul(length);
        word();  // RD or -|
        if (i + 1 + n > plain.size()) return std::nullopt;
        // Where the data starts within the entry's own text. In "/A 5 RD xxxxx ND" that is 8, `i`
        // moves on to 13, and the text kept is 16 characters long.
        auto bytes = i + 1 - start;
        i += 1 + n;
        auto tail = word();  // ND, |- or noaccess def
        if (tail == "noaccess") word();
        glyphs.push_back({name, plain.substr(start, i - start), bytes, n});
    }
    std::map<std::string, std::string> charstring;
    for (const auto& g : glyphs) charstring[g.name] = g.text.substr(g.start, g.length);
    wanted.insert(".notdef");
    // A component may itself be built from others, so the search repeats until a round adds no
    // name. Each round walks a copy, because names are inserted into `wanted` on the way.
    for (bool more = true; more;) {
        more = false;
        for (const auto& name : std::set<std::string>(wanted)) {
            auto found = charstring.find(name);
            if (found == charstring.end()) continue;
            for (auto code : accents(decrypt(found->second, 4330, len_iv)))
                if (auto part = base_names("")[code]; !part.empty() && wanted.insert(part).second)
                    more = true;
        }
    }
    // Everything up to the dictionary's "begin" is kept, the shared subroutines that come before
    // it included. The glyph count stated there is not changed; it is only the dictionary's
    // capacity, and fewer entries fit in it.
    std::string kept = plain.substr(0, begin + 5) + "\n";
    for (const auto& g : glyphs)
        if (wanted.contains(g.name)) kept += g.text + "\n";
    kept += plain.substr(end);
    out.secret = encrypt(kept, 55665);
    // The encoding names the kept glyphs alone.
    std::string clear;
    std::size_t from = 0;
    // Copies the text between the dropped entries. `from` is the end of the last one dropped, so
    // this works only because the entries are in order and do not overlap.
    for (const auto& e : entries) {
        if (wanted.contains(e.name)) continue;
        clear += out.clear.substr(from, e.start - from);
        from = e.end;
    }
    out.clear = clear + out.clear.substr(from);
    return out;
}

// Where a font's code maps to a CID through its CMap: Identity, or an embedded CMap whose
// single codes and ranges say it (based on Identity at most).
struct CidMap {
    bool identity = false;
    std::vector<CodeRange> ranges;
    std::map<std::string, unsigned> chars;
    struct Run {
        std::string low, high;
        unsigned first;
    };
    std::vector<Run> runs;
    // Single codes win over ranges, and ranges over Identity. With a run from <0010> to <001F>
    // starting at CID 100, code <0012> gives 102. Lengths must match, since <12> and <0012> are
    // different codes. A code that nothing maps gives CID 0.
    unsigned cid(const std::string& code) const {
        if (auto found = chars.find(code); found != chars.end()) return found->second;
        for (const auto& r : runs)
            if (code.size() == r.low.size() && code >= r.low && code <= r.high)
                return r.first + static_cast<unsigned>(number(code) - number(r.low));
        if (identity && code.size() == 2) return static_cast<unsigned>(number(code));
        return 0;
    }
};

// Accepts plain digits only, nine at most, so the value always fits: the largest is 999999999.
std::optional<unsigned> integer(const std::string& word) {
    if (word.empty() || word.size() > 9 || !std::all_of(word.begin(), word.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(word));
}

// Returns nothing wherever the mapping cannot be fully known, and callers then keep the font's
// streams whole. A partial map would be worse than none, because missing codes would turn into CID
// 0 and their glyphs would be lost.
std::optional<CidMap> cid_map(Handle encoding) {
    CidMap out;
    auto identity = [](Handle name) {
        return name.isNameAndEquals("/Identity-H") || name.isNameAndEquals("/Identity-V");
    };
    if (identity(encoding)) {
        out.identity = true;
        return out;
    }
    if (!encoding.isStream()) return std::nullopt;
    auto base = encoding.getDict().getKey("/UseCMap");
    // Only Identity is accepted as the map to build on, since its mapping needs no further data.
    if (!base.isNull() && !identity(base)) return std::nullopt;
    out.identity = !base.isNull();
    std::string text;
    try {
        text = bytes_of(encoding);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto all = tokens(text);
    // The section being read decides how many tokens make an entry: two for a codespace range or a
    // single code, three for a range of CIDs. `pending` collects them and is emptied after each
    // entry.
    enum { none, space_, chars, runs } in = none;
    std::vector<Token> pending;
    for (const auto& t : all) {
        // Any other "begin" word, "begincmap" among them, leads to a state in which tokens are
        // ignored.
        if (t.kind == Token::word && t.text.starts_with("begin")) {
            in = t.text == "begincodespacerange" ? space_
                 : t.text == "begincidchar"      ? chars
                 : t.text == "begincidrange"     ? runs
                                                 : none;
            pending.clear();
            continue;
        }
        // The stream builds on another map by operator, which is not followed here, so the mapping
        // is not fully known.
        if (t.kind == Token::word && t.text == "usecmap") return std::nullopt;
        if (t.kind == Token::word && t.text.starts_with("end")) {
            in = none;
            continue;
        }
        if (in == none) continue;
        pending.push_back(t);
        if (in == space_ && pending.size() == 2) {
            if (pending[0].kind == Token::hex && pending[1].kind == Token::hex &&
                pending[0].text.size() == pending[1].text.size() && !pending[0].text.empty())
                out.ranges.push_back({pending[0].text, pending[1].text});
            pending.clear();
        } else if (in == chars && pending.size() == 2) {
            auto cid = integer(pending[1].text);
            if (pending[0].kind != Token::hex || !cid) return std::nullopt;
            // Where a code is listed twice, the first entry stands.
            out.chars.try_emplace(pending[0].text, *cid);
            pending.clear();
        } else if (in == runs && pending.size() == 3) {
            auto cid = integer(pending[2].text);
            if (pending[0].kind != Token::hex || pending[1].kind != Token::hex || !cid ||
                pending[0].text.size() != pending[1].text.size())
                return std::nullopt;
            out.runs.push_back({pending[0].text, pending[1].text, *cid});
            pending.clear();
        }
    }
    // Without codespace ranges there is nothing to say how long a code is, and cut_cmap would have
    // none to write.
    if (out.ranges.empty()) return std::nullopt;
    return out;
}

// Writes a PostScript string. Parentheses and backslashes are escaped so that they cannot end the
// string early or change what follows.
std::string literal(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

}  // namespace

class Programs::Impl {
  public:
    // Adds one font's shown codes to what is known of its streams. Absent codes mean that what the
    // font shows is unknown, and its program is then kept whole; an empty set means that nothing
    // is shown. Call it for each font before write(), because it reads CMaps and glyph maps that
    // write() replaces.
    void shown(Handle font, const std::optional<std::set<std::string>>& codes) {
        if (!font.isDictionary()) return;
        auto subtype = font.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Type0")) {
            composite(font, codes);
        } else if (subtype.isNameAndEquals("/Type1") || subtype.isNameAndEquals("/MMType1") ||
                   subtype.isNameAndEquals("/TrueType")) {
            simple(font, codes);
        }
    }

    // The sets are complete by now and each stream is cut from its own, so the order of the three
    // loops does not matter. A stream marked whole is not touched.
    void write() {
        for (auto& [og, program] : programs_) {
            if (program.whole) continue;
            try {
                cut(program);
            } catch (const std::exception&) {
                // A program that cannot be read is kept as it was.
            }
        }
        for (auto& [og, map] : cmaps_)
            if (!map.whole) cut_cmap(map);
        for (auto& [og, map] : gid_maps_)
            if (!map.whole) cut_gid_map(map);
    }

  private:
    // What the fonts sharing a program show from it.
    struct Program {
        Handle file;
        // The descriptor key the program was found under, which tells cut() its format.
        std::string key;
        // Once set it is never cleared: one font that needs the whole program outweighs all others
        // that share it.
        bool whole = false;
        // Both kinds may be set when a simple and a composite font share a program, and the glyphs
        // of both are then kept.
        bool simple = false, composite = false, symbolic = false;
        // Of simple fonts: the codes shown, those their own encoding names, the glyph names
        // and characters the fonts' encodings give them.
        std::set<unsigned> codes, builtin;
        std::set<std::string> names;
        // Derived from `names`, for looking glyphs up in a Unicode cmap.
        std::set<unsigned> unicodes;
        // Of composite fonts: the glyphs by number, or by CID where `by_cid` (a CIDFontType0).
        std::set<unsigned> glyphs;
        bool by_cid = false;
    };
    // Serves both kinds of map: a CMap uses `codes`, a CID-to-glyph map uses `cids`.
    struct Codes {
        Handle stream;
        bool whole = false;
        std::set<std::string> codes;
        std::set<unsigned> cids;
    };

    // Finds or creates the record for the descriptor's embedded program. It is keyed by the
    // stream's object, so fonts sharing a stream add to one record. The pointer stays valid as
    // further programs are added, because std::map does not move its elements. Null means the font
    // embeds no program and there is nothing to cut.
    Program* program(Handle descriptor) {
        if (!descriptor.isDictionary()) return nullptr;
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            auto file = descriptor.getKey(key);
            if (!file.isStream()) continue;
            auto& p = programs_[file.getObjGen()];
            p.file = file;
            p.key = key;
            return &p;
        }
        return nullptr;
    }

    void simple(Handle font, const std::optional<std::set<std::string>>& codes) {
        auto descriptor = font.getKey("/FontDescriptor");
        auto* p = program(descriptor);
        if (!p) return;
        if (!codes) {
            p->whole = true;
            return;
        }
        p->simple = true;
        auto flags = descriptor.getKey("/Flags");
        // Bit 3 of the flags, value 4, marks a symbolic font, whose codes may be read directly
        // through the program's own tables.
        if (flags.isInteger() && (flags.getIntValue() & 4)) p->symbolic = true;
        auto encoding = font.getKey("/Encoding");
        std::optional<std::string> base;
        if (encoding.isName()) base = encoding.getName();
        // Names that the font gives to single codes. They override the base encoding, so a code
        // found here goes no further in the loop below. The leading slash is removed to match the
        // names in the programs and tables.
        std::map<unsigned, std::string> named;
        if (encoding.isDictionary()) {
            if (encoding.getKey("/BaseEncoding").isName())
                base = encoding.getKey("/BaseEncoding").getName();
            for (auto& [code, name] : differences(encoding.getKey("/Differences")))
                named[code] = name.substr(1);
        }
        for (auto c : code_numbers(*codes)) {
            if (c > 255) continue;
            p->codes.insert(c);
            if (auto found = named.find(c); found != named.end()) {
                p->names.insert(found->second);
                continue;
            }
            if (base && !base_names(*base)[c].empty()) p->names.insert(base_names(*base)[c]);
            // With no base encoding, or in a symbolic font, the program's own encoding may decide
            // the glyph, so the code itself is recorded as well as any name. Code 65 without a
            // base encoding adds both 65 and "A"; keeping a glyph too many is better than losing
            // one.
            if (!base || p->symbolic) p->builtin.insert(c);
            // A font that names no glyph is read by the standard encoding's names.
            if (!base && !base_names("")[c].empty()) p->names.insert(base_names("")[c]);
        }
        for (const auto& name : p->names)
            if (auto u = unicode_of_name(name)) p->unicodes.insert(*u);
    }

    void composite(Handle font, const std::optional<std::set<std::string>>& codes) {
        auto descendants = font.getKey("/DescendantFonts");
        if (!descendants.isArray() || descendants.getArrayNItems() != 1) return;
        auto cid_font = descendants.getArrayItem(0);
        if (!cid_font.isDictionary()) return;
        auto encoding = font.getKey("/Encoding");
        // Stays empty when the codes are unknown or the encoding cannot be read. Every stream
        // reached from here is then marked whole.
        auto map = codes ? cid_map(encoding) : std::nullopt;
        std::set<unsigned> cids;
        if (map)
            for (const auto& code : *codes) cids.insert(map->cid(code));
        if (encoding.isStream()) {
            auto& m = cmaps_[encoding.getObjGen()];
            m.stream = encoding;
            if (!map) m.whole = true;
            if (codes) m.codes.insert(codes->begin(), codes->end());
        }
        auto gid_map = cid_font.getKey("/CIDToGIDMap");
        const bool truetype = cid_font.getKey("/Subtype").isNameAndEquals("/CIDFontType2");
        // Where no stream maps CIDs to glyphs, the CID itself is taken as the glyph number.
        std::set<unsigned> gids = cids;
        if (gid_map.isStream() && truetype) {
            auto& m = gid_maps_[gid_map.getObjGen()];
            m.stream = gid_map;
            if (!map) m.whole = true;
            m.cids.insert(cids.begin(), cids.end());
            if (map) {
                std::string table;
                try {
                    table = bytes_of(gid_map);
                } catch (const std::exception&) {
                    m.whole = true;
                    // Without the table the glyphs are unknown, so dropping the map also makes the
                    // program below be kept whole.
                    map.reset();
                }
                gids.clear();
                // The table holds two bytes for each CID: CID 5 is read from bytes 10 and 11. A
                // CID beyond its end shows glyph 0. The index is widened first so that doubling it
                // cannot overflow.
                for (auto cid : cids)
                    gids.insert(
                        2 * std::size_t{cid} + 1 < table.size()
                            ? static_cast<unsigned>(number(table.substr(2 * std::size_t{cid}, 2)))
                            : 0u);
            }
        }
        auto* p = program(cid_font.getKey("/FontDescriptor"));
        if (!p) return;
        if (!map) {
            p->whole = true;
            return;
        }
        p->composite = true;
        if (!truetype) p->by_cid = true;
        p->glyphs.insert(gids.begin(), gids.end());
    }

    // Picks the cutter by the descriptor key and, for /FontFile3, by the stream's subtype. A kind
    // it does not know leaves `out` empty and the stream unchanged.
    void cut(Program& p) {
        auto dict = p.file.getDict();
        auto data = bytes_of(p.file);
        std::optional<std::string> out;
        if (p.key == "/FontFile2") {
            out = truetype(data, p);
            // The length entries give the sizes of the decoded data, so they have to follow the
            // new program. For Type 1 they also mark where the encrypted part begins and ends.
            if (out)
                dict.replaceKey("/Length1",
                                Handle::newInteger(static_cast<long long>(out->size())));
        } else if (p.key == "/FontFile3") {
            auto subtype = dict.getKey("/Subtype");
            if (subtype.isNameAndEquals("/Type1C") || subtype.isNameAndEquals("/CIDFontType0C"))
                out = cff(data, p);
            else if (subtype.isNameAndEquals("/OpenType"))
                out = truetype(data, p);
        } else if (!p.composite) {
            auto length = [&](const char* key) {
                auto v = dict.getKey(key);
                return v.isInteger() && v.getIntValue() > 0
                           ? static_cast<std::size_t>(v.getIntValue())
                           : std::size_t{0};
            };
            if (auto parts =
                    cut_type1(data, length("/Length1"), length("/Length2"), p.names, p.builtin)) {
                out = parts->clear + parts->secret + parts->trailer;
                dict.replaceKey("/Length1",
                                Handle::newInteger(static_cast<long long>(parts->clear.size())));
                dict.replaceKey("/Length2",
                                Handle::newInteger(static_cast<long long>(parts->secret.size())));
                dict.replaceKey("/Length3",
                                Handle::newInteger(static_cast<long long>(parts->trailer.size())));
            }
        }
        // The new data is unencoded. The null filter and parameters remove the old entries, which
        // would otherwise make a reader try to decode it.
        if (out) p.file.replaceStreamData(*out, Handle::newNull(), Handle::newNull());
    }

    // The glyphs composite fonts show: by number, or by CID through a CID-keyed CFF's charset
    // (a CFF keyed by name takes CIDs for numbers).
    static std::set<unsigned> composite_glyphs(FT_Face face, const Program& p) {
        auto count = static_cast<unsigned>(face->num_glyphs);
        std::set<unsigned> gids;
        FT_Bool cid_keyed = 0;
        // Programs whose fonts use glyph numbers, and faces FreeType has no CID information for,
        // are both treated as keyed by number.
        if (!p.by_cid || FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed)) cid_keyed = 0;
        if (!cid_keyed) {
            for (auto g : p.glyphs)
                if (g < count) gids.insert(g);
            return gids;
        }
        // FreeType gives the CID of a glyph but not the reverse, so all glyphs are walked and
        // those with a wanted CID are kept.
        for (unsigned g = 0; g < count; ++g)
            if (FT_UInt cid = 0;
                !FT_Get_CID_From_Glyph_Index(face, g, &cid) && p.glyphs.contains(cid))
                gids.insert(g);
        return gids;
    }

    // Finds the glyphs by every route a viewer may take: glyph numbers for composite fonts, and
    // each cmap, then the glyph names, for simple ones. Each character that led to a glyph is
    // recorded with it, so that the new cmap answers as the old one did for what is shown.
    std::optional<std::string> truetype(const std::string& data, const Program& p) {
        Face f(library_.lib, data);
        if (!f.face) return std::nullopt;
        auto* face = f.face;
        auto count = static_cast<unsigned>(face->num_glyphs);
        auto gids = composite_glyphs(face, p);
        Charmap maps;
        bool by_name = false;
        if (p.simple) {
            static const Names& mac = base_names("/MacRomanEncoding");
            for (int i = 0; i < face->num_charmaps; ++i) {
                auto* charmap = face->charmaps[i];
                unsigned platform = charmap->platform_id, encoding = charmap->encoding_id;
                std::set<std::uint32_t> chars;
                // A symbol cmap may hold codes as they are or moved to one of three high ranges,
                // so all are tried: 0x41 is looked up as 0x41, 0xF041, 0xF141 and 0xF241.
                if (platform == 3 && encoding == 0) {
                    for (auto c : p.codes)
                        for (std::uint32_t high : {0u, 0xF000u, 0xF100u, 0xF200u})
                            chars.insert(high | c);
                } else if (platform == 1 && encoding == 0) {
                    // Codes may be used directly or through their glyph names. A shown name is
                    // therefore also looked up at its place in the Mac encoding, which can differ
                    // from the code in the font.
                    chars.insert(p.codes.begin(), p.codes.end());
                    for (unsigned c = 32; c < 256; ++c)
                        if (p.names.contains(mac[c])) chars.insert(c);
                } else if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
                    // Characters come from the glyph names: code 128 in WinAnsi is "Euro", looked
                    // up as 0x20AC. In a symbolic font the codes themselves are tried too.
                    chars.insert(p.unicodes.begin(), p.unicodes.end());
                    if (p.symbolic) chars.insert(p.codes.begin(), p.codes.end());
                }
                // The entry is made before anything is looked up, so that an encoding without a
                // match still appears in the new table and the list of encodings stays the same.
                auto& entries = maps[{platform, encoding}];
                if (FT_Set_Charmap(face, charmap)) continue;
                for (auto c : chars)
                    if (auto g = FT_Get_Char_Index(face, c); g && g < count) {
                        entries[c] = g;
                        gids.insert(g);
                    }
            }
            // With no cmap at all, the code is taken as the glyph number.
            if (face->num_charmaps == 0)
                for (auto c : p.codes)
                    if (c < count) gids.insert(c);
            // A name the cmap reaches no glyph for is looked up in the post table: its names
            // stay, those of the kept glyphs alone.
            if (FT_HAS_GLYPH_NAMES(face))
                for (const auto& name : p.names)
                    if (auto g = FT_Get_Name_Index(face, name.c_str()); g && !gids.contains(g)) {
                        gids.insert(g);
                        by_name = true;
                    }
        }
        Blob blob(blob_of(data));
        HbFace hb(hb_face_create(blob.p, 0));
        std::optional<std::string> cmap;
        if (p.simple) cmap = cmap_table(maps);
        // Glyph numbers must be retained: the new cmap, the CID-to-glyph maps and Identity
        // encodings all refer to the old ones. Composite fonts get no cmap, as they reach glyphs
        // by number.
        return subset_face(hb.p, gids, true, by_name, cmap);
    }

    // Finds the glyphs with FreeType, wraps the bare CFF data in a font file that HarfBuzz can
    // subset, and takes the CFF table back out of the result.
    std::optional<std::string> cff(const std::string& data, const Program& p) {
        Face f(library_.lib, data);
        if (!f.face) return std::nullopt;
        auto* face = f.face;
        auto count = static_cast<unsigned>(face->num_glyphs);
        FT_Bool cid_keyed = 0;
        if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed)) cid_keyed = 0;
        auto gids = composite_glyphs(face, p);
        if (p.simple) {
            for (const auto& name : p.names)
                if (auto g = FT_Get_Name_Index(face, name.c_str()); g && g < count) gids.insert(g);
            for (int i = 0; i < face->num_charmaps; ++i) {
                // The Unicode charmap is passed over because the built-in codes are positions in
                // the program's own encoding and not characters.
                auto* charmap = face->charmaps[i];
                if (charmap->encoding == FT_ENCODING_UNICODE || FT_Set_Charmap(face, charmap))
                    continue;
                for (auto c : p.builtin)
                    if (auto g = FT_Get_Char_Index(face, c); g && g < count) gids.insert(g);
            }
        }
        // The bare CFF in a face of its own, which HarfBuzz subsets.
        HbFace builder(hb_face_builder_create());
        Blob table(blob_of(data));
        // The short form of maxp, version 0.5, holds nothing but the glyph count, which HarfBuzz
        // needs and a bare CFF has no table for.
        std::string maxp;
        put32(maxp, 0x00005000);
        put16(maxp, count);
        Blob profile(blob_of(maxp));
        hb_face_builder_add_table(builder.p, CFF, table.p);
        hb_face_builder_add_table(builder.p, HB_TAG('m', 'a', 'x', 'p'), profile.p);
        Blob wrapped(hb_face_reference_blob(builder.p));
        HbFace face_of(hb_face_create(wrapped.p, 0));
        // Numbers are kept where composite fonts or CID-keyed data may rely on them. A simple font
        // reaches its glyphs by name or through the built-in encoding, so its glyphs may be
        // renumbered.
        auto font = subset_face(face_of.p, gids, cid_keyed || p.composite, false, std::nullopt);
        if (!font) return std::nullopt;
        Blob out(blob_of(*font));
        HbFace cut(hb_face_create(out.p, 0));
        // The stream has to hold the bare CFF again, without the font file around it.
        Blob cff_table(hb_face_reference_table(cut.p, CFF));
        auto bytes = blob_bytes(cff_table.p);
        if (bytes.empty()) return std::nullopt;
        return bytes;
    }

    // Writes a new CMap with the old codespace ranges, so that text is still split into codes the
    // same way, and one explicit entry for each shown code. The mapping is read again from the
    // stream, which must not have been replaced yet.
    void cut_cmap(Codes& m) {
        auto map = cid_map(m.stream);
        if (!map) return;
        auto dict = m.stream.getDict();
        std::string name = "Cut";
        if (dict.getKey("/CMapName").isName()) name = dict.getKey("/CMapName").getName().substr(1);
        std::string registry = "Adobe", ordering = "Identity";
        long long supplement = 0;
        auto info = dict.getKey("/CIDSystemInfo");
        if (info.isDictionary()) {
            if (info.getKey("/Registry").isString())
                registry = info.getKey("/Registry").getStringValue();
            if (info.getKey("/Ordering").isString())
                ordering = info.getKey("/Ordering").getStringValue();
            if (info.getKey("/Supplement").isInteger())
                supplement = info.getKey("/Supplement").getIntValue();
        }
        std::string out =
            "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n"
            "12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry " +
            literal(registry) + " /Ordering " + literal(ordering) + " /Supplement " +
            std::to_string(supplement) + " >> def\n/CMapName /" + name + " def\n/CMapType 1 def\n";
        // The writing mode is carried over, since vertical text would otherwise be set
        // horizontally.
        if (dict.getKey("/WMode").isInteger())
            out += "/WMode " + std::to_string(dict.getKey("/WMode").getIntValue()) + " def\n";
        // PostScript CMap operators take at most 100 entries each, so longer lists are split: 250
        // ranges become blocks of 100, 100 and 50. The codes below are split the same way.
        for (std::size_t i = 0; i < map->ranges.size(); i += 100) {
            auto end = std::min(map->ranges.size(), i + 100);
            out += std::to_string(end - i) + " begincodespacerange\n";
            for (auto j = i; j < end; ++j)
                out += hex(map->ranges[j].low) + " " + hex(map->ranges[j].high) + "\n";
            out += "endcodespacerange\n";
        }
        std::vector<std::pair<std::string, unsigned>> kept;
        // Ranges are resolved into single codes here, so CIDs that a range covered but nothing
        // shows are no longer listed. The set keeps the codes sorted.
        for (const auto& code : m.codes) kept.emplace_back(code, map->cid(code));
        for (std::size_t i = 0; i < kept.size(); i += 100) {
            auto end = std::min(kept.size(), i + 100);
            out += std::to_string(end - i) + " begincidchar\n";
            for (auto j = i; j < end; ++j)
                out += hex(kept[j].first) + " " + std::to_string(kept[j].second) + "\n";
            out += "endcidchar\n";
        }
        out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        m.stream.replaceStreamData(out, Handle::newNull(), Handle::newNull());
    }

    void cut_gid_map(Codes& m) {
        std::string table;
        try {
            table = bytes_of(m.stream);
        } catch (const std::exception&) {
            return;
        }
        // The table ends after the highest CID shown and is never empty. With CIDs 3 and 7 shown
        // and 200 bytes of source, it shrinks to 16 bytes, of which 6, 7, 14 and 15 are copied;
        // the rest stay zero and lead to glyph 0. CIDs beyond the source's end are skipped, and
        // these mean glyph 0 already.
        std::size_t size = m.cids.empty() ? 2 : 2 * (std::size_t{*m.cids.rbegin()} + 1);
        std::string out(std::min(size, std::max<std::size_t>(table.size(), 2)), '\0');
        for (auto cid : m.cids)
            for (std::size_t k = 2 * std::size_t{cid}; k < 2 * std::size_t{cid} + 2; ++k)
                if (k < table.size() && k < out.size()) out[k] = table[k];
        m.stream.replaceStreamData(out, Handle::newNull(), Handle::newNull());
    }

    // Shared by all the cuts. The faces opened from it are local to the methods, so they are gone
    // before it is released.
    Library library_;
    // Keyed by object number and generation, so that each stream is cut once, from the needs of
    // all the fonts that use it.
    std::map<QPDFObjGen, Program> programs_;
    std::map<QPDFObjGen, Codes> cmaps_, gid_maps_;
};

Programs::Programs() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the owning pointer needs the full type to delete
// it.
Programs::~Programs() = default;
void Programs::shown(Handle font, const std::optional<std::set<std::string>>& codes) {
    impl_->shown(font, codes);
}
void Programs::write() {
    impl_->write();
}

// Lists what a program holds: the glyphs with an outline, those used as parts of others, the glyph
// names and the number of cmaps. It stands apart from the cutting and opens its own library.
// Nothing is returned where FreeType cannot open the data.
std::optional<ProgramGlyphs> program_glyphs(const std::string& program) {
    Library library;
    Face f(library.lib, program);
    if (!f.face) return std::nullopt;
    ProgramGlyphs out;
    // Those FreeType makes up for other programs from their encodings are no cmap's.
    if (FT_IS_SFNT(f.face))
        out.charmaps = static_cast<std::size_t>(std::max(f.face->num_charmaps, 0));
    auto count = std::min<FT_Long>(f.face->num_glyphs, 65536);
    for (FT_Long g = 0; g < count; ++g) {
        auto index = static_cast<FT_UInt>(g);
        // Font units are used, so no size has to be set first. Composites are resolved in this
        // load, so a glyph built from parts counts as outlined too. The outline must be read
        // before the next load, which reuses the same slot.
        if (!FT_Load_Glyph(f.face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) &&
            f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && f.face->glyph->outline.n_points > 0)
            out.outlined.insert(index);
        // Loaded again without following the parts, because only then does the slot list the
        // components instead of their merged outline. Glyphs that are not composite fail the
        // format test and add nothing.
        if (!FT_Load_Glyph(f.face, index,
                           FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_RECURSE) &&
            f.face->glyph->format == FT_GLYPH_FORMAT_COMPOSITE)
            for (FT_UInt k = 0; k < f.face->glyph->num_subglyphs; ++k) {
                FT_Int part = 0;
                FT_UInt flags = 0;
                FT_Int arg1 = 0, arg2 = 0;
                FT_Matrix matrix{};
                if (!FT_Get_SubGlyph_Info(f.face->glyph, k, &part, &flags, &arg1, &arg2, &matrix) &&
                    part >= 0)
                    out.parts.insert(static_cast<unsigned>(part));
            }
        // FreeType cuts longer names to fit the buffer and always ends them with a null. Empty
        // names are left out.
        char name[128];
        if (FT_HAS_GLYPH_NAMES(f.face) && !FT_Get_Glyph_Name(f.face, index, name, sizeof name) &&
            name[0])
            out.names.insert(name);
    }
    return out;
}

}  // namespace quorvane::dossier::cut
