/*
 * Encodes a picture with libjpeg in a chosen form and makes synthetic pictures with gradients, an
 * edge and noise. The encoder sets its parameters in the order libjpeg needs, then writes row by
 * row into memory. A libjpeg error jumps back into the function, which cleans up and returns an
 * empty array.
 */
#include "kit/jpeg_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <setjmp.h>

namespace velmor::kit {

namespace {

struct ErrorExit {
    // Must stay the first member: onError casts libjpeg's pointer to it back to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void onError(j_common_ptr info)
{
    // libjpeg's standard handler would end the process, and error_exit must not return, so control
    // jumps to the setjmp below.
    longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

} // namespace

QByteArray libjpegEncoded(const QImage& picture, const JpegShape& shape)
{
    const QImage rgb = picture.convertToFormat(shape.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    jpeg_compress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    QByteArray out;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = shape.grey ? 1 : 3;
    info.in_color_space = shape.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults depend on in_color_space, so that is set first; everything after this overrides
    // them.
    jpeg_set_defaults(&info);
    if (shape.rgb)
        jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, shape.quality, TRUE);
    if (!shape.grey && !shape.rgb) {
        info.comp_info[0].h_samp_factor = shape.lumaH;
        info.comp_info[0].v_samp_factor = shape.lumaV;
    }
    info.restart_in_rows = shape.restartRows;
    // The scan script depends on the component count and colour space, so this comes after both
    // are settled.
    if (shape.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer is complete only after finishing, and it belongs to this function, hence the copy
    // and the free.
    out = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

QImage photoLikePicture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random{unsigned(seed)};
    std::normal_distribution<double> noise(0, 6);
    const double w = size.width(), h = size.height();
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Positions are fractions of the size, so the shapes scale with it. The top left
            // corner is 40, 90, 200 before noise.
            const double u = x / w, v = y / h;
            const double r = 40 + 180 * (0.6 * u + 0.4 * v) + 25 * std::sin(9 * u + 5 * v);
            const double g = 60 + 150 * (1 - u) * v + 30 * std::cos(7 * v - 3 * u);
            const double b = 200 - 150 * v + 20 * std::sin(13 * u * v);
            const double disc = std::hypot(u - 0.3, v - 0.6) < 0.15 ? 60 : 0; // a soft-edged shape
            const auto c = [&](double value) { return std::clamp(int(std::lround(value + noise(random))), 0, 255); };
            row[x] = qRgb(c(r - disc), c(g + disc), c(b));
        }
    }
    return image;
}

} // namespace velmor::kit
