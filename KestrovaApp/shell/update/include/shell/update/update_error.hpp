#pragma once
// Why an update attempt failed. The text is what `failed(message)` holds.
#include <string>

namespace kestrova::shell::update {

enum class UpdateErrorKind {
    Transfer,          // the HTTP client's own text
    Status,            // "update download failed: HTTP {code} {reason}"
    SizeMismatch,      // "update archive size mismatch"
    ChecksumMismatch,  // "update archive checksum mismatch"
    BadSignature,      // "update signature does not verify"
    ArchiveRejected,   // "update archive rejected: {entry}: {reason}"
    ReplaceFailed,     // "could not replace the program folder: {system text}"
    LocalFile,         // "could not write the update: {system text}"
};

class UpdateError {
public:
    static UpdateError transfer(std::string clientText) { return {UpdateErrorKind::Transfer, std::move(clientText)}; }
    static UpdateError status(int code);
    static UpdateError sizeMismatch() { return {UpdateErrorKind::SizeMismatch, {}}; }
    static UpdateError checksumMismatch() { return {UpdateErrorKind::ChecksumMismatch, {}}; }
    static UpdateError badSignature() { return {UpdateErrorKind::BadSignature, {}}; }
    // `entry` is shown with control characters replaced, so a hostile name cannot
    // forge log lines.
    static UpdateError archiveRejected(std::string_view entry, std::string_view reason);
    static UpdateError replaceFailed(std::string systemText) { return {UpdateErrorKind::ReplaceFailed, std::move(systemText)}; }
    static UpdateError localFile(std::string systemText) { return {UpdateErrorKind::LocalFile, std::move(systemText)}; }

    UpdateErrorKind kind() const noexcept { return kind_; }
    std::string text() const;

private:
    UpdateError(UpdateErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    UpdateErrorKind kind_;
    std::string detail_;
};

}  // namespace kestrova::shell::update
