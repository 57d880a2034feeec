/*
 * Decodes a FLAC file from start to end, drops the audio and keeps the furthest sample position
 * that a decoded frame reaches. libFLAC drives the work through callbacks: one takes the block
 * size from the stream info, another places each decoded frame, and both write into a single Count
 * passed as client data. The stream info has to come before the frames, as the format requires,
 * because frames numbered by index are placed with its block size.
 */
#include "FlacFrameCount.h"

#include <FLAC/stream_decoder.h>

#include <memory>

namespace
{
struct Count
{
    juce::uint64 blockSize = 0; // of a fixed-block-size stream, from its stream info
    juce::uint64 end = 0;
    bool hasStreamInfo = false;
};

FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* clientData)
{
    auto& count = *static_cast<Count*> (clientData);
    const auto& header = frame->header;

    // A frame is numbered by its first sample, or in a fixed-block-size stream by its index.
    const auto start = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? header.number.sample_number
                                                                                   : (juce::uint64) header.number.frame_number * count.blockSize;
    // A maximum rather than a sum, so a gap left by skipped frames still counts: with blocks of
    // 4096, frame index 2 alone gives 2 * 4096 + 4096 = 12288.
    count.end = juce::jmax (count.end, start + header.blocksize);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void readStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;

    auto& count = *static_cast<Count*> (clientData);
    count.blockSize = metadata->data.stream_info.min_blocksize;
    count.hasStreamInfo = true;
}

// A lost sync or a bad frame is skipped; what decodes after it still counts.
void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
}

struct DecoderDeleter
{
    void operator() (FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete (decoder); }
};
} // namespace

std::optional<juce::int64> countFlacFramesPresent (const juce::File& file)
{
    const std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    Count count;

    if (decoder == nullptr
        || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), countFrame, readStreamInfo, ignoreError, &count)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::nullopt;

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    FLAC__stream_decoder_finish (decoder.get());

    // Stream info without a single decodable frame still gives an answer, 0, which differs from
    // nothing.
    if (!count.hasStreamInfo)
        return std::nullopt;

    return (juce::int64) count.end;
}
