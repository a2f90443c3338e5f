#!/usr/bin/python3
"""Prints 1 when an X window's input shape takes a press at the window's
centre, else 0. Argument: the window id."""
import ctypes
import sys


class Rectangle(ctypes.Structure):
    _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short),
                ('width', ctypes.c_ushort), ('height', ctypes.c_ushort)]


xlib = ctypes.CDLL('libX11.so.6')
xext = ctypes.CDLL('libXext.so.6')
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
xext.XShapeGetRectangles.restype = ctypes.POINTER(Rectangle)
xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit('input_shape.py: cannot open the display')
window = int(sys.argv[1], 0)
root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
if not xlib.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                         ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
    sys.exit('input_shape.py: no such window')
cx, cy = width.value // 2, height.value // 2
SHAPE_INPUT = 2
count, ordering = ctypes.c_int(), ctypes.c_int()
rectangles = xext.XShapeGetRectangles(display, window, SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
covered = any(rectangles[i].x <= cx < rectangles[i].x + rectangles[i].width and
              rectangles[i].y <= cy < rectangles[i].y + rectangles[i].height for i in range(count.value))
if rectangles:
    xlib.XFree(rectangles)
print(1 if covered else 0)
