// The netmail library; its parts are in the other files of this folder.
namespace marlvex {}
