#include <pelmo/host/content_scheme.h>
