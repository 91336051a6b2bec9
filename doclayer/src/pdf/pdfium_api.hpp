/*
 * Binds the part of PDFium that the PDF code uses to C++ types that own what they open. Api is a
 * table of function pointers; Document and Page keep a reference to it and release their handles
 * when they go out of scope. walk_pages joins them: it opens a document, loads one page at a time,
 * lends its raw handle to a callback and closes it before loading the next. PageGeometry and
 * to_display then turn PDF page coordinates into display coordinates. PDFium is not thread-safe,
 * so all of this, destructors included, must run under the binding's call lock.
 */
#pragma once

// The slice of PDFium's C interface the service calls. PDFium is opened at run time, so there are no headers to
// include: the handle types and prototypes below follow PDFium's public C API and are resolved by name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer::pdfium {

using FPDF_BOOL = int;
using FPDF_DWORD = std::uint32_t;
// These tag types are never defined here, so a handle can only be passed back to the library. A
// separate tag per handle lets the compiler reject a page passed where a document is expected,
// which plain void pointers would not.
struct fpdf_document_t__;
struct fpdf_page_t__;
struct fpdf_bitmap_t__;
struct fpdf_form_handle_t__;
struct fpdf_pageobject_t__;
struct fpdf_pathsegment_t__;
struct fpdf_textpage_t__;
struct fpdf_font_t__;
struct fpdf_clippath_t__;
using FPDF_DOCUMENT = fpdf_document_t__ *;
using FPDF_PAGE = fpdf_page_t__ *;
using FPDF_BITMAP = fpdf_bitmap_t__ *;
using FPDF_FORMHANDLE = fpdf_form_handle_t__ *;
using FPDF_PAGEOBJECT = fpdf_pageobject_t__ *;
using FPDF_PATHSEGMENT = const fpdf_pathsegment_t__ *;
using FPDF_TEXTPAGE = fpdf_textpage_t__ *;
using FPDF_FONT = fpdf_font_t__ *;
using FPDF_CLIPPATH = fpdf_clippath_t__ *;

// PDFium reads the file through this block on demand, not only while opening. The block, and
// whatever m_Param points to, must therefore stay valid and in place until the document is closed.
struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  // Returns non-zero on success and 0 on failure, not a byte count as read() does. A short read
  // has to be continued until `size` bytes are in `buf`, or reported as a failure.
  int (*m_GetBlock)(void *param, unsigned long position, unsigned char *buf, unsigned long size);
  // Handed back unchanged as the first argument of m_GetBlock; it is the callback's only link to
  // the open file.
  void *m_Param;
};

// The sink for FPDF_SaveWithVersion. There is no user-data field: an implementation finds its own
// state through `self`, for instance by placing this struct first in a larger one.
struct FPDF_FILEWRITE {
  int version;
  // Called repeatedly with consecutive pieces of the output, so each call must append. Non-zero
  // means the piece was written; 0 makes the save fail.
  int (*WriteBlock)(FPDF_FILEWRITE *self, const void *data, unsigned long size);
};

// The form-fill information block: only its version is set, every callback stays null. It is sized generously
// so that PDFium never reads past it whichever revision of the block it knows.
struct FPDF_FORMFILLINFO {
  int version;
  // These must be null, not merely unset: PDFium takes a non-null slot for a callback and would
  // jump to it. Value-initialising the struct clears them all.
  void *slots[64];
};

// PDFium's system-font interface, version 1: the callbacks it calls to find a font that a document names but does
// not carry. `self` is the table itself.
struct FPDF_SYSFONTINFO {
  // The library finds the callbacks by their position after this field, so their order and
  // signatures are part of the binary interface and must not be rearranged.
  int version;
  void (*Release)(FPDF_SYSFONTINFO *self);
  void (*EnumFonts)(FPDF_SYSFONTINFO *self, void *mapper);
  // Returns an opaque font handle, or null when nothing suits. The same handle comes back in the
  // `font` argument of the callbacks below, and DeleteFont ends its use.
  void *(*MapFont)(FPDF_SYSFONTINFO *self, int weight, FPDF_BOOL italic, int charset, int pitch_family,
                   const char *face, FPDF_BOOL *exact);
  void *(*GetFont)(FPDF_SYSFONTINFO *self, const char *face);
  // Returns the number of bytes needed when `buffer` is too small, so the library can ask for the
  // size first and fetch the data in a second call.
  unsigned long (*GetFontData)(FPDF_SYSFONTINFO *self, void *font, unsigned int table, unsigned char *buffer,
                               unsigned long size);
  unsigned long (*GetFaceName)(FPDF_SYSFONTINFO *self, void *font, char *buffer, unsigned long size);
  int (*GetFontCharset)(FPDF_SYSFONTINFO *self, void *font);
  void (*DeleteFont)(FPDF_SYSFONTINFO *self, void *font);
};

// Maps x to a*x + c*y + e and y to b*x + d*y + f. The text pass takes sqrt(|a*d - b*c|) as the
// scale: with a = d = 12 and b = c = 0 that is sqrt(144) = 12, so text set at size 1 is drawn at
// 12 points. Text turned by 90 degrees (b = 12, c = -12, a = d = 0) gives 12 too.
struct FS_MATRIX {
  float a, b, c, d, e, f;
};
// In page space y grows upwards, so `top` is normally the larger value. All members are floats, so
// swapping two of them would compile and silently flip boxes.
struct FS_RECTF {
  float left, top, right, bottom;
};
// Four corners as x, y pairs, since the outline of a turned object cannot be given by left, top,
// right and bottom.
struct FS_QUADPOINTSF {
  float x1, y1, x2, y2, x3, y3, x4, y4;
};

// What the library tells of an image object's image.
struct FPDF_IMAGEOBJ_METADATA {
  // Size in the image's own pixels. How large it appears on the page is a separate matter, which
  // the two dpi values reflect.
  unsigned int width;
  unsigned int height;
  float horizontal_dpi;
  float vertical_dpi;
  unsigned int bits_per_pixel;
  int colorspace;
  int marked_content_id;
};
constexpr int kColorspaceDeviceGray = 1;
constexpr int kColorspaceDeviceRgb = 2;

// These codes fix the bytes per pixel: 1 for grey, 3 for BGR, 4 for the last two. Rows may be
// padded, so step by FPDFBitmap_GetStride and not by width times pixel size: ten BGR pixels take
// 30 bytes, but a row aligned to four bytes takes 32.
constexpr int kBitmapGray = 1;
constexpr int kBitmapBGR = 2;
constexpr int kBitmapBGRx = 3;
constexpr int kBitmapBGRA = 4;

constexpr int kObjText = 1;
constexpr int kObjPath = 2;
constexpr int kObjImage = 3;
constexpr int kObjShading = 4;
// A form object is a container: its children are reached through FPDFFormObj_CountObjects and
// FPDFFormObj_GetObject, so a walk over the page's top-level objects alone misses them.
constexpr int kObjForm = 5;

constexpr int kSegLineTo = 0;
// One cubic curve arrives as three consecutive segments of this type: two control points, then the
// end point. The start is the point of the segment before them.
constexpr int kSegBezierTo = 1;
constexpr int kSegMoveTo = 2;

// One pointer per PDFium function the service uses; filled by name when the binding is made.
#define VARNO_PDFIUM_FUNCTIONS(X)                                                                                      \
  X(FPDF_InitLibrary, void, ())                                                                                        \
  X(FPDF_DestroyLibrary, void, ())                                                                                     \
  X(FPDF_GetDefaultSystemFontInfo, FPDF_SYSFONTINFO *, ())                                                             \
  X(FPDF_SetSystemFontInfo, void, (FPDF_SYSFONTINFO *))                                                                \
  X(FPDF_FreeDefaultSystemFontInfo, void, (FPDF_SYSFONTINFO *))                                                        \
  X(FPDF_GetLastError, unsigned long, ())                                                                              \
  X(FPDF_LoadCustomDocument, FPDF_DOCUMENT, (FPDF_FILEACCESS *, const char *))                                         \
  X(FPDFDOC_InitFormFillEnvironment, FPDF_FORMHANDLE, (FPDF_DOCUMENT, FPDF_FORMFILLINFO *))                            \
  X(FPDFDOC_ExitFormFillEnvironment, void, (FPDF_FORMHANDLE))                                                          \
  X(FPDF_CloseDocument, void, (FPDF_DOCUMENT))                                                                         \
  X(FPDF_GetPageCount, int, (FPDF_DOCUMENT))                                                                           \
  X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT, int))                                                                    \
  X(FPDF_ClosePage, void, (FPDF_PAGE))                                                                                 \
  X(FPDF_GetPageWidthF, float, (FPDF_PAGE))                                                                            \
  X(FPDF_GetPageHeightF, float, (FPDF_PAGE))                                                                           \
  X(FPDFPage_GetRotation, int, (FPDF_PAGE))                                                                            \
  X(FPDFPage_GetCropBox, FPDF_BOOL, (FPDF_PAGE, float *, float *, float *, float *))                                   \
  X(FPDFPage_GetMediaBox, FPDF_BOOL, (FPDF_PAGE, float *, float *, float *, float *))                                  \
  X(FPDFBitmap_CreateEx, FPDF_BITMAP, (int, int, int, void *, int))                                                    \
  X(FPDF_RenderPageBitmap, void, (FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))                               \
  X(FPDF_FFLDraw, void, (FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int))                       \
  X(FPDFBitmap_GetBuffer, void *, (FPDF_BITMAP))                                                                       \
  X(FPDFBitmap_GetWidth, int, (FPDF_BITMAP))                                                                           \
  X(FPDFBitmap_GetHeight, int, (FPDF_BITMAP))                                                                          \
  X(FPDFBitmap_GetFormat, int, (FPDF_BITMAP))                                                                          \
  X(FPDFBitmap_GetStride, int, (FPDF_BITMAP))                                                                          \
  X(FPDFBitmap_Destroy, void, (FPDF_BITMAP))                                                                           \
  X(FPDFPage_CountObjects, int, (FPDF_PAGE))                                                                           \
  X(FPDFPage_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGE, int))                                                             \
  X(FPDFPageObj_GetType, int, (FPDF_PAGEOBJECT))                                                                       \
  X(FPDFFormObj_CountObjects, int, (FPDF_PAGEOBJECT))                                                                  \
  X(FPDFFormObj_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGEOBJECT, unsigned long))                                          \
  X(FPDFPageObj_GetBounds, FPDF_BOOL, (FPDF_PAGEOBJECT, float *, float *, float *, float *))                           \
  X(FPDFPath_GetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int *, FPDF_BOOL *))                                            \
  X(FPDFPageObj_GetFillColor, FPDF_BOOL, (FPDF_PAGEOBJECT, unsigned *, unsigned *, unsigned *, unsigned *))            \
  X(FPDFPageObj_GetStrokeColor, FPDF_BOOL, (FPDF_PAGEOBJECT, unsigned *, unsigned *, unsigned *, unsigned *))          \
  X(FPDFPageObj_GetMatrix, FPDF_BOOL, (FPDF_PAGEOBJECT, FS_MATRIX *))                                                  \
  X(FPDFPath_CountSegments, int, (FPDF_PAGEOBJECT))                                                                    \
  X(FPDFPath_GetPathSegment, FPDF_PATHSEGMENT, (FPDF_PAGEOBJECT, int))                                                 \
  X(FPDFPathSegment_GetPoint, FPDF_BOOL, (FPDF_PATHSEGMENT, float *, float *))                                         \
  X(FPDFPathSegment_GetType, int, (FPDF_PATHSEGMENT))                                                                  \
  X(FPDFPathSegment_GetClose, FPDF_BOOL, (FPDF_PATHSEGMENT))                                                           \
  X(FPDFImageObj_GetBitmap, FPDF_BITMAP, (FPDF_PAGEOBJECT))                                                            \
  X(FPDFImageObj_GetImageDataRaw, unsigned long, (FPDF_PAGEOBJECT, void *, unsigned long))                             \
  X(FPDFImageObj_GetImageDataDecoded, unsigned long, (FPDF_PAGEOBJECT, void *, unsigned long))                         \
  X(FPDFImageObj_GetImageFilterCount, int, (FPDF_PAGEOBJECT))                                                          \
  X(FPDFImageObj_GetImageFilter, unsigned long, (FPDF_PAGEOBJECT, int, void *, unsigned long))                         \
  X(FPDFImageObj_GetImageMetadata, FPDF_BOOL, (FPDF_PAGEOBJECT, FPDF_PAGE, FPDF_IMAGEOBJ_METADATA *))                  \
  X(FPDFPageObj_HasTransparency, FPDF_BOOL, (FPDF_PAGEOBJECT))                                                         \
  X(FPDFPageObj_GetClipPath, FPDF_CLIPPATH, (FPDF_PAGEOBJECT))                                                         \
  X(FPDFClipPath_CountPaths, int, (FPDF_CLIPPATH))                                                                     \
  X(FPDFClipPath_CountPathSegments, int, (FPDF_CLIPPATH, int))                                                         \
  X(FPDFClipPath_GetPathSegment, FPDF_PATHSEGMENT, (FPDF_CLIPPATH, int, int))                                          \
  X(FPDFPage_GetAnnotCount, int, (FPDF_PAGE))                                                                          \
  X(FPDFPageObj_GetRotatedBounds, FPDF_BOOL, (FPDF_PAGEOBJECT, FS_QUADPOINTSF *))                                      \
  X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE))                                                                     \
  X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE))                                                                         \
  X(FPDFText_CountChars, int, (FPDF_TEXTPAGE))                                                                         \
  X(FPDFText_GetUnicode, unsigned, (FPDF_TEXTPAGE, int))                                                               \
  X(FPDFText_GetLooseCharBox, FPDF_BOOL, (FPDF_TEXTPAGE, int, FS_RECTF *))                                             \
  X(FPDFText_GetFontInfo, unsigned long, (FPDF_TEXTPAGE, int, void *, unsigned long, int *))                           \
  X(FPDFText_GetFontWeight, int, (FPDF_TEXTPAGE, int))                                                                 \
  X(FPDFText_GetFillColor, FPDF_BOOL, (FPDF_TEXTPAGE, int, unsigned *, unsigned *, unsigned *, unsigned *))            \
  X(FPDFText_GetFontSize, double, (FPDF_TEXTPAGE, int))                                                                \
  X(FPDFText_GetMatrix, FPDF_BOOL, (FPDF_TEXTPAGE, int, FS_MATRIX *))                                                  \
  X(FPDFText_GetBoundedText, int, (FPDF_TEXTPAGE, double, double, double, double, unsigned short *, int))              \
  X(FPDFText_IsGenerated, int, (FPDF_TEXTPAGE, int))                                                                   \
  X(FPDFText_GetTextObject, FPDF_PAGEOBJECT, (FPDF_TEXTPAGE, int))                                                     \
  X(FPDFTextObj_GetFont, FPDF_FONT, (FPDF_PAGEOBJECT))                                                                 \
  X(FPDFFont_GetGlyphWidth, FPDF_BOOL, (FPDF_FONT, std::uint32_t, float, float *))                                     \
  X(FPDF_CreateNewDocument, FPDF_DOCUMENT, ())                                                                         \
  X(FPDFText_LoadFont, FPDF_FONT, (FPDF_DOCUMENT, const std::uint8_t *, std::uint32_t, int, FPDF_BOOL))                \
  X(FPDFPage_New, FPDF_PAGE, (FPDF_DOCUMENT, int, double, double))                                                     \
  X(FPDFPageObj_CreateTextObj, FPDF_PAGEOBJECT, (FPDF_DOCUMENT, FPDF_FONT, float))                                     \
  X(FPDFText_SetText, FPDF_BOOL, (FPDF_PAGEOBJECT, const unsigned short *))                                            \
  X(FPDFPageObj_Transform, void, (FPDF_PAGEOBJECT, double, double, double, double, double, double))                    \
  X(FPDFPage_InsertObject, void, (FPDF_PAGE, FPDF_PAGEOBJECT))                                                         \
  X(FPDFPageObj_Destroy, void, (FPDF_PAGEOBJECT))                                                                      \
  X(FPDFPageObj_CreateNewPath, FPDF_PAGEOBJECT, (float, float))                                                        \
  X(FPDFPath_MoveTo, FPDF_BOOL, (FPDF_PAGEOBJECT, float, float))                                                       \
  X(FPDFPath_LineTo, FPDF_BOOL, (FPDF_PAGEOBJECT, float, float))                                                       \
  X(FPDFPath_SetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int, FPDF_BOOL))                                                \
  X(FPDFPageObj_SetStrokeColor, FPDF_BOOL, (FPDF_PAGEOBJECT, unsigned, unsigned, unsigned, unsigned))                  \
  X(FPDFPageObj_SetStrokeWidth, FPDF_BOOL, (FPDF_PAGEOBJECT, float))                                                   \
  X(FPDFPage_GenerateContent, FPDF_BOOL, (FPDF_PAGE))                                                                  \
  X(FPDF_SaveWithVersion, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_FILEWRITE *, FPDF_DWORD, int))                               \
  X(FPDFFont_Close, void, (FPDF_FONT))

// Each pointer is null until the binding fills it, and calling a null one is undefined behaviour.
// Document and Page refer to this table without copying it, so it must outlive them.
struct Api {
// Turns each list entry into one member: the FPDF_GetPageCount entry becomes
// `int(*FPDF_GetPageCount) (FPDF_DOCUMENT) = nullptr;`. A new function thus needs only a new line
// in the list, but its prototype must match the library's exactly, as a lookup by name cannot
// check types.
#define VARNO_PDFIUM_MEMBER(name, ret, args) ret(*name) args = nullptr;
  VARNO_PDFIUM_FUNCTIONS(VARNO_PDFIUM_MEMBER)
#undef VARNO_PDFIUM_MEMBER
};

// Text of a PDFium error code, as the callers embed it in their own messages.
std::string error_text(unsigned long code);
// The error of a document whose page tree gives no page that loads: a damaged file, not an empty document.
std::string no_pages_error();

// An open document with its form-fill environment; closed (and its file released) on destruction.
class Document {
public:
  // A copy would release the same handles twice. Deleting the copy operations also leaves the
  // class without moves, so the blocks inside it, which PDFium uses by pointer, keep their
  // address.
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;
  // PDFium needs the form environment ended before the document is closed, and the file readable
  // until that close is done.
  ~Document();

  // The only way to get a Document. It comes back on the heap, so passing the pointer around never
  // moves the object; on failure the caller gets a message instead.
  [[nodiscard]] static std::expected<std::unique_ptr<Document>, std::string> open(const Api &api,
                                                                                  const std::filesystem::path &path);
  // Borrowed: the handle dies with this object and must not be closed by the caller.
  FPDF_DOCUMENT handle() const { return doc_; }
  // Borrowed as well. FPDF_FFLDraw takes it to paint form fields, which FPDF_RenderPageBitmap
  // leaves out.
  FPDF_FORMHANDLE form() const { return form_; }
  int page_count() const;

private:
  explicit Document(const Api &api) : api_(api) {}
  const Api &api_;
  // -1 stands for no file, since 0 is a valid descriptor.
  int fd_ = -1;
  FPDF_FILEACCESS access_{};
  FPDF_FORMFILLINFO form_info_{};
  FPDF_DOCUMENT doc_ = nullptr;
  FPDF_FORMHANDLE form_ = nullptr;
};

// A loaded page, closed on destruction.
class Page {
public:
  // Takes ownership of `page`, which may be null: FPDF_LoadPage reports failure that way, and the
  // caller tests the object afterwards.
  Page(const Api &api, FPDF_PAGE page) : api_(api), page_(page) {}
  Page(const Page &) = delete;
  Page &operator=(const Page &) = delete;
  ~Page() {
    if (page_ != nullptr)
      api_.FPDF_ClosePage(page_);
  }
  FPDF_PAGE handle() const { return page_; }
  // Explicit, so a Page can be tested in a condition but does not turn into a number by accident.
  explicit operator bool() const { return page_ != nullptr; }

private:
  const Api &api_;
  FPDF_PAGE page_;
};

// Opens the document once and hands every page to `per_page(page, index)`, in page order, up to the first page that
// does not load. The caller holds the binding's call lock.
template <class PerPage>
[[nodiscard]] std::expected<void, std::string> walk_pages(const Api &api, const std::filesystem::path &path,
                                                          PerPage &&per_page) {
  // Declared outside the loop, so it outlives every Page made there; PDFium requires pages to be
  // closed before their document.
  auto doc = Document::open(api, path);
  if (!doc)
    return std::unexpected(doc.error());
  const int count = (*doc)->page_count();
  // A count of 0 skips the loop and gives success without a single callback.
  for (int i = 0; i < count; ++i) {
    // Lives for one iteration, so one page is loaded at a time. It is closed when `per_page`
    // returns or throws, and the callback must not keep the handle.
    Page page(api, api.FPDF_LoadPage((*doc)->handle(), i));
    if (!page) {
      // No page loads at all (a looping tree, say): damaged, not empty.
      if (i == 0)
        return std::unexpected(no_pages_error());
      // A later failure ends the walk but still counts as success. If the third of five pages does
      // not load, the callback has seen indexes 0 and 1 and the caller ends up with two pages, so
      // results may be fewer than page_count().
      break;
    }
    // Whatever the callback returns is ignored; it cannot stop the walk except by throwing.
    per_page(page.handle(), i);
  }
  return {};
}

// Geometry of one page: size in points, rotation in degrees and the visible page box in PDF page space.
struct PageGeometry {
  // Width and height are those of the page as displayed, while `box` is unrotated. A 595 by 842
  // box turned by 90 degrees has width 842 and height 595, so text must be bounded by `box`, not
  // by these two.
  float width = 0;
  float height = 0;
  // Held in degrees, whereas FPDFPage_GetRotation counts clockwise quarter turns: 1 there is 90
  // here.
  std::uint32_t rotation = 0;
  // The visible page box in PDF page space, where y grows upwards: `box.y` is its bottom edge.
  BoxF box;
};

// Calls into the library, so one result per page is worth keeping: the character pass fetches it
// once and maps two corners of each character box with it. Rotation can swap which corner is left
// or upper, so callers take the minimum and maximum afterwards.
PageGeometry page_geometry(const Api &api, FPDF_PAGE page);

// Maps a point of PDF page space onto the displayed page: origin at the top-left of the visible box, y downwards,
// the page's rotation applied.
PointF to_display(const PageGeometry &g, float px, float py);

} // namespace varno::doclayer::pdfium
