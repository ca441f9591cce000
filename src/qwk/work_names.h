// The names of the files a run makes in its working directory, as the
// console texts spell them (the system's and the archivers' matching of
// names takes them in any case). Every layer that opens one names it from
// here.
#pragma once

namespace work_names {

inline constexpr const char* ZipLog = "ZIP.LOG";
inline constexpr const char* Control = "CONTROL.DAT";
inline constexpr const char* Messages = "MESSAGES.DAT";
inline constexpr const char* MessagesNew = "MESSAGES.NEW";
inline constexpr const char* Personal = "PERSONAL.NDX";
inline constexpr const char* ZipList = "ZIPLIST.NDX";
inline constexpr const char* Journal = "MSGSIEVE.JNL";
// The side files beside MESSAGES.DAT and the files they are written anew as.
inline constexpr const char* Headers = "HEADERS.DAT";
inline constexpr const char* HeadersNew = "HEADERS.NEW";
inline constexpr const char* Voting = "VOTING.DAT";
inline constexpr const char* VotingNew = "VOTING.NEW";
// What the run hands the archivers: the lower-case forms the archiver
// runs name (the index files come through ZIPLIST.NDX).
inline constexpr const char* MessagesMember = "messages.dat";
inline constexpr const char* ControlMember = "control.dat";
inline constexpr const char* IndexPattern = "*.ndx";
inline constexpr const char* ZipListArgument = "@ziplist.ndx";

}  // namespace work_names
