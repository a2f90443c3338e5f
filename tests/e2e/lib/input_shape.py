#!/usr/bin/python3
"""Prints the number of rectangles in an X window's input shape: 0 when the
window lets every click through. Argument: the window id."""
import ctypes
import sys

xlib = ctypes.CDLL('libX11.so.6')
xext = ctypes.CDLL('libXext.so.6')
xlib.XOpenDisplay.restype = ctypes.c_void_p
xext.XShapeGetRectangles.restype = ctypes.c_void_p
xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit('input_shape.py: cannot open the display')
SHAPE_INPUT = 2
count, ordering = ctypes.c_int(), ctypes.c_int()
rectangles = xext.XShapeGetRectangles(display, int(sys.argv[1], 0), SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
if rectangles:
    xlib.XFree(ctypes.c_void_p(rectangles))
print(count.value)
