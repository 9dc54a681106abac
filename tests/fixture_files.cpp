// fixture_files.cpp - builds the fixture documents of the end-to-end table.
#include "fixture_files.h"

#include "pdf_builder.h"

namespace fixture {

std::vector<fixture_file> fixture_files() {
    std::vector<fixture_file> files;
    // The plain case every other entry is a variation of: three clean text pages.
    files.push_back({"plain-3p", simple_doc(3)});

    // Writer: resources and annotations.
    {
        // Appearance streams without /Resources of their own (objects 20 to 22), which
        // viewers draw with the resources of the page: the text note's appearance names
        // the page's font /F1; the rotated page's widget has appearance states under /N
        // and /D, drawn with the page tree's inherited font /F2.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 11 0 R >>");
        b.obj(2, "<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] /MediaBox [0 0 612 792] "
                 "/Resources << /Font << /F2 9 0 R >> >> >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 8 0 R >> >> "
                 "/Contents 4 0 R /Annots [5 0 R] >>");
        b.stream(4, "", "BT /F1 14 Tf 72 700 Td (Appearance streams borrow page fonts) Tj ET");
        b.obj(5, "<< /Type /Annot /Subtype /FreeText /Rect [72 600 272 630] /DA (/F1 12 Tf 0 g) "
                 "/Contents (Note) /AP << /N 20 0 R >> >>");
        b.obj(6, "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 7 0 R /Annots [10 0 R] >>");
        b.stream(7, "", "BT /F2 14 Tf 72 700 Td (Second page with a checked box) Tj ET");
        b.obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
        b.obj(10, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /V /On /AS /On "
                  "/Rect [72 500 92 520] /AP << /N << /On 21 0 R >> /D << /On 22 0 R >> >> >>");
        b.obj(11, "<< /Fields [10 0 R] >>");
        b.stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 200 30]",
                 "BT /F1 12 Tf 4 10 Td (Note) Tj ET");
        b.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]",
                 "BT /F2 16 Tf 4 4 Td (X) Tj ET");
        b.stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]",
                 "0.5 g 0 0 20 20 re f BT /F2 16 Tf 4 4 Td (X) Tj ET");
        files.push_back({"appearance-without-resources", b.finish()});
    }

    // Numbering job: what the tool reports comes from the job, not from the output file.
    {
        // The fault: a catalog with 70,000 bytes of direct entries (a private key holding a
        // long string), which the output keeps, so that the page tree stands far past the
        // output's first 64 KiB.
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R /FolimarkPadding (" + std::string(70000, 'x') +
                     ") >>");
        b.obj(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 5 0 R 7 0 R] /MediaBox [0 0 612 792] "
                 "/Resources << /Font << /F1 9 0 R >> >> >>");
        for (int k = 0; k < 3; ++k) {
            b.obj(3 + 2 * k, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * k) +
                                 " 0 R >>");
            b.stream(4 + 2 * k, "",
                     "BT /F1 14 Tf 72 700 Td (Large catalog page " + std::to_string(k + 1) +
                         ") Tj ET");
        }
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        files.push_back({"large-catalog-3p", b.finish()});
    }
    return files;
}

} // namespace fixture
