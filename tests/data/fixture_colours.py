# The size and the sixteen palette colours that the BMP, GIF and TIFF fixtures share;
# tests/test_support.hpp holds the same colours for the tests.
W, H = 20, 18
colours = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (255, 255, 255), (128, 64, 32), (32, 64, 128), (200, 100, 50), (50, 100, 200), (10, 20, 30),
           (250, 240, 230), (90, 90, 90), (170, 170, 170)]
