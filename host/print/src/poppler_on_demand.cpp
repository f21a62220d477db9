// poppler-glib's functions the roll's documents are cut with, opened on the first receipt
// (pelmo/support/on_demand_library.h): poppler brings NSS, OpenJPEG and libtiff with it, about
// 8 ms of the start page's time when the executable names it.

#include <poppler.h>

#include <pelmo/support/on_demand_library.h>

#define PELMO_ON_DEMAND_LIBRARY "libpoppler-glib.so.8"

PELMO_ON_DEMAND(PopplerDocument*, poppler_document_new_from_bytes, (GBytes * bytes, const char* password, GError** error),
                (bytes, password, error))
PELMO_ON_DEMAND(int, poppler_document_get_n_pages, (PopplerDocument * document), (document))
PELMO_ON_DEMAND(PopplerPage*, poppler_document_get_page, (PopplerDocument * document, int index), (document, index))
PELMO_ON_DEMAND(void, poppler_page_get_size, (PopplerPage * page, double* width, double* height), (page, width, height))
PELMO_ON_DEMAND(gboolean, poppler_page_get_bounding_box, (PopplerPage * page, PopplerRectangle* box), (page, box))
PELMO_ON_DEMAND(void, poppler_page_render_for_printing, (PopplerPage * page, cairo_t* cairo), (page, cairo))
