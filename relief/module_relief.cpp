// vardelis._relief: height-map kernels of the preview.
#include <nanobind/nanobind.h>

NB_MODULE(_relief, m) { m.doc() = "Ядра рельефа для предпросмотра."; }
