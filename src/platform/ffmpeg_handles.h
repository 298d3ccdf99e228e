/*
 * Stateless deleters let std::unique_ptr release a codec context, frame, packet or scaler at scope
 * exit, at no cost in size.
 */
#pragma once
// Owners of FFmpeg's handles, each freed by the library's own function.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace velmor::ffmpeg {

struct CodecFree {
    // Takes the address of the parameter, so FFmpeg nulls only this copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    // Unreferences the frame first; data buffers with other references live on.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Sws = std::unique_ptr<SwsContext, SwsFree>;

} // namespace velmor::ffmpeg
