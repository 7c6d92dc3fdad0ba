"""brenmil: the computing core of a CAM application for a three-axis CNC router."""
