/*
 * Composes a picture in client memory and sends it to a drawable in one request. Begin picks the
 * memory, the caller writes the rows or lets Fetch fill them, and Put wraps that same memory in an
 * XImage. Fetch and Put rely on the size and pixel pointer left by the last Begin, so they come
 * after it under one hold of the lock. Both kinds of memory are kept for later pictures that fit.
 */
#include "platform/x11/image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/diagnostics.h"

namespace tolbex::platform::x11 {

Canvas::~Canvas() {
  Connection* connection = Connection::Get();
  if (!connection) return;
  std::lock_guard<std::mutex> guard(connection->Mutex());
  ReleaseShm();
}

// Needs the connection lock. The sync makes the server carry out the detach before the segment is
// unmapped here; on a dead connection only the local mapping goes.
void Canvas::ReleaseShm() {
  if (!m_nShmBytes) return;
  Connection* connection = Connection::Get();
  if (connection && connection->Alive()) {
    XShmDetach(m_pShmDisplay, &m_shm);
    connection->Sync();
  }
  shmdt(m_shm.shmaddr);
  m_shm = XShmSegmentInfo{};
  m_nShmBytes = 0;
}

bool Canvas::GrowShm(Connection& connection, size_t bytes) {
  ReleaseShm();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes when the last user detaches, even
  // if this process ends abruptly.
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return false;
  m_shm.shmid = id;
  m_shm.shmaddr = static_cast<char*>(address);
  m_shm.readOnly = True;
  // A refused attach arrives as an asynchronous X error: old errors are cleared first, so what the
  // sync finds belongs to this request.
  connection.ClearErrors();
  XShmAttach(connection.Dpy(), &m_shm);
  if (connection.Sync() != 0) {
    // A server on another machine cannot attach our memory.
    shmdt(address);
    m_shm = XShmSegmentInfo{};
    return false;
  }
  m_nShmBytes = bytes;
  m_pShmDisplay = connection.Dpy();
  return true;
}

uint32_t* Canvas::Begin(Connection& connection, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  m_nWidth = width;
  m_nHeight = height;
  // The pitch counts pixels, not bytes: a 100 x 50 picture has pitch 100, 20000 bytes and 5000
  // elements of m_plain.
  m_nPitch = width;
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (connection.HasShm() && !m_bShmFailed) {
    if (bytes <= m_nShmBytes || GrowShm(connection, bytes)) {
      m_pPixels = reinterpret_cast<uint32_t*>(m_shm.shmaddr);
      return m_pPixels;
    }
    // One failure settles it for this canvas; later pictures go straight to plain memory.
    m_bShmFailed = true;
    Trace("x11: shared-memory images failed; pictures go through XPutImage\n");
  }
  if (m_plain.size() < bytes / 4) m_plain.resize(bytes / 4);
  m_pPixels = m_plain.data();
  return m_pPixels;
}

bool Canvas::Fetch(Connection& connection, Drawable drawable, int32_t x, int32_t y) {
  if (!m_pPixels || !connection.Alive()) return false;
  connection.ClearErrors();
  XImage* image = XGetImage(connection.Dpy(), drawable, x, y, static_cast<unsigned>(m_nWidth),
                            static_cast<unsigned>(m_nHeight), AllPlanes, ZPixmap);
  if (connection.Sync() != 0 || !image) {
    if (image) XDestroyImage(image);
    return false;
  }
  // Rows are copied singly because the server may pad them to bytes_per_line. Any other pixel size
  // leaves the canvas untouched and gives false.
  const bool usable = image->bits_per_pixel == 32;
  for (int32_t row = 0; usable && row < m_nHeight; ++row) {
    std::memcpy(m_pPixels + static_cast<size_t>(row) * m_nPitch, image->data + static_cast<size_t>(row) * image->bytes_per_line,
                static_cast<size_t>(m_nWidth) * 4);
  }
  XDestroyImage(image);
  return usable;
}

bool Canvas::Put(Connection& connection, Drawable drawable, GC gc, int32_t x, int32_t y) {
  if (!m_pPixels || !connection.Alive() || !connection.TrueColour()) return false;
  Display* dpy = connection.Dpy();
  // Tells which memory Begin chose; the byte count rules out a null segment.
  const bool shared = m_pPixels == reinterpret_cast<uint32_t*>(m_shm.shmaddr) && m_nShmBytes;
  XImage* image = shared ? XShmCreateImage(dpy, connection.TrueColour(), connection.Depth(), ZPixmap,
                                           m_shm.shmaddr, &m_shm, m_nWidth, m_nHeight)
                         : XCreateImage(dpy, connection.TrueColour(), connection.Depth(), ZPixmap, 0,
                                        reinterpret_cast<char*>(m_pPixels), m_nWidth, m_nHeight, 32, m_nPitch * 4);
  if (!image) return false;
  connection.ClearErrors();
  if (shared) {
    XShmPutImage(dpy, drawable, gc, image, 0, 0, x, y, m_nWidth, m_nHeight, False);
  } else {
    XPutImage(dpy, drawable, gc, image, 0, 0, x, y, m_nWidth, m_nHeight);
  }
  // The memory is ours, not the image's; the sync also keeps the server from
  // reading shared memory that the next picture overwrites.
  image->data = nullptr;
  XDestroyImage(image);
  return connection.Sync() == 0;
}

}  // namespace tolbex::platform::x11
