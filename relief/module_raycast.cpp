// vardelis._raycast: camera rays against the height map.
#include <nanobind/nanobind.h>

NB_MODULE(_raycast, m) { m.doc() = "Лучи камеры против карты высот."; }
