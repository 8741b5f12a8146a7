#include "workflow/masked_source.hpp"

#include "base/errors.hpp"
#include "workflow/masked_annotations.hpp"
#include "workflow/masked_drawn.hpp"
#include "workflow/masked_fields.hpp"
#include "workflow/masked_layers.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <set>
#include <vector>

namespace quorvane::dossier {

namespace {

using namespace cut;

// What a catalog keeps: the pages, their fields and layers, and how the document opens.
const Keys CATALOG_KEYS = {"/Type",         "/Pages",      "/Version", "/AcroForm",
                           "/OCProperties", "/PageLayout", "/PageMode"};

// What a page needs to be drawn, and its own annotations.
const Keys PAGE_KEYS = {"/Type",    "/Parent", "/MediaBox", "/CropBox",   "/BleedBox",
                        "/TrimBox", "/ArtBox", "/Rotate",   "/Resources", "/Contents",
                        "/Annots",  "/Group",  "/UserUnit", "/Tabs"};

// Annotations that carry a file or media of their own: they go with what they carry.
const Keys CARRIER_SUBTYPES = {"/FileAttachment", "/Sound",     "/Movie",
                               "/Screen",         "/RichMedia", "/3D"};

errors::AppError unreadable_page(std::size_t number) {
    // The form's default resources are read before any page: no page to mask would help.
    if (number == 0) return errors::Code::DAMAGED_PDF;
    errors::AppError error(errors::Code::UNREADABLE_PAGE);
    error.page = static_cast<std::uint32_t>(number);
    return error;
}

}  // namespace

errors::Status remove_document_text(QPDF& doc, const std::atomic<bool>& cancel) {
    // Viewers take what the configuration lists as a layer without its type: named so here,
    // such a layer stays a layer, and what it hides stays hidden.
    auto properties = doc.getRoot().getKey("/OCProperties");
    auto listed = properties.isDictionary() ? properties.getKey("/OCGs") : Handle::newNull();
    if (listed.isArray())
        for (auto layer : listed.aitems())
            if (layer.isDictionary() && layer.isIndirect() && !layer.hasKey("/Type"))
                layer.replaceKey("/Type", Handle::newName("/OCG"));
    QPDFPageDocumentHelper helper(doc);
    helper.pushInheritedAttributesToPage();
    std::vector<Handle> pages;
    std::set<QPDFObjGen> kept_pages;
    for (auto& page : helper.getAllPages()) {
        pages.push_back(page.getObjectHandle());
        kept_pages.insert(page.getObjectHandle().getObjGen());
    }

    // The annotations that stay: none that carries a file or media, no popup of a note
    // that does not stay.
    std::map<QPDFObjGen, std::vector<Handle>> annotations;
    std::set<QPDFObjGen> kept;
    std::set<QPDFObjGen> widgets;
    for (auto& page : pages) {
        auto& list = annotations[page.getObjGen()];
        auto given = page.getKey("/Annots");
        if (!given.isArray()) continue;
        for (auto annotation : given.aitems()) {
            if (!annotation.isDictionary()) continue;
            // A page or any other object listed among annotations is none.
            auto type = annotation.getKey("/Type");
            if (type.isName() && type.getName() != "/Annot") continue;
            auto subtype = annotation.getKey("/Subtype");
            if (subtype.isName() && CARRIER_SUBTYPES.contains(subtype.getName())) continue;
            list.push_back(annotation);
            if (annotation.isIndirect()) kept.insert(annotation.getObjGen());
        }
    }
    for (auto& [page, list] : annotations) {
        std::erase_if(list, [&](Handle annotation) {
            if (!annotation.getKey("/Subtype").isNameAndEquals("/Popup")) return false;
            if (in(kept, annotation.getKey("/Parent"))) return false;
            if (annotation.isIndirect()) kept.erase(annotation.getObjGen());
            return true;
        });
        for (auto& annotation : list)
            if (annotation.getKey("/Subtype").isNameAndEquals("/Widget") && annotation.isIndirect())
                widgets.insert(annotation.getObjGen());
    }

    Drawn drawn(doc, cancel);
    std::size_t number = 0;
    try {
        std::set<QPDFObjGen> fields;
        clean_form(doc, widgets, fields, drawn);
        fields.insert(widgets.begin(), widgets.end());

        Annotations cleaner(doc, kept_pages, fields);
        for (auto& page : pages) {
            ++number;
            keep_only(page, PAGE_KEYS);
            auto& list = annotations[page.getObjGen()];
            for (auto& annotation : list) cleaner.clean(annotation, page, kept);
            // A link left with nowhere to go is only a rectangle.
            std::erase_if(list, [](Handle annotation) {
                return annotation.getKey("/Subtype").isNameAndEquals("/Link") &&
                       !annotation.hasKey("/A") && !annotation.hasKey("/Dest");
            });
            if (list.empty())
                page.removeKey("/Annots");
            else
                page.replaceKey("/Annots", Handle::newArray(list));
            drawn.page(page);
            for (auto& annotation : list) annotation_forms(annotation, drawn);
        }
        drawn.finish(number);
        number = 0;
    } catch (const Refused& refused) {
        if (refused.why == Refused::cancelled) return errors::fail(errors::Code::CANCELLED);
        if (refused.why == Refused::too_large) return errors::fail(errors::Code::PDF_TOO_LARGE);
        return errors::fail(unreadable_page(number));
    }

    auto root = doc.getRoot();
    keep_only(root, CATALOG_KEYS);
    for (const char* key : {"/Version", "/PageLayout", "/PageMode"})
        if (root.hasKey(key) && !root.getKey(key).isName()) root.removeKey(key);
    auto tree = root.getKey("/Pages");
    keep_only(tree, {"/Type", "/Kids", "/Count"});
    tree.replaceKey("/Kids", Handle::newArray(pages));
    tree.replaceKey("/Count", Handle::newInteger(static_cast<long long>(pages.size())));
    for (auto& page : pages) page.replaceKey("/Parent", tree);
    doc.updateAllPagesCache();
    clean_layers(doc);

    // The writer writes whatever the trailer names, and the count only where one is given,
    // with its own figure: a count of our own, and of the rest only an identifier of two
    // strings.
    auto trailer = doc.getTrailer();
    auto id = trailer.getKey("/ID");
    keep_only(trailer, {"/Root"});
    trailer.replaceKey("/Size", Handle::newInteger(0));
    if (!id.isIndirect() && id.isArray() && id.getArrayNItems() == 2 &&
        id.getArrayItem(0).isString() && id.getArrayItem(1).isString() &&
        !id.getArrayItem(0).isIndirect() && !id.getArrayItem(1).isIndirect())
        trailer.replaceKey("/ID", id);
    return {};
}

}  // namespace quorvane::dossier
