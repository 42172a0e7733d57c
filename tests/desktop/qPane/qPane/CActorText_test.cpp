// Text actors and the locked text mappers without a window: storage, positions, the
// silent and the reported size queries, types and locks.
#include "desktop/qPane/qPane/CActorText.h"

#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkObjectFactory.h>
#include <vtkVersion.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextProperty.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/qPane/qPane/vtkOpenGLMacTextMapper.h"
#include "desktop/qPane/qPane/vtkTextMapperForThread.h"

namespace {

// Counts the error events an object raises.
struct ErrorCounter {
  // The observer holds a raw pointer to count, so the counter must stay where it was built and no
  // error may be raised once it is gone. The two members are initialised before this body runs, so
  // callback and count are ready here. With an observer for ErrorEvent present, VTK calls it
  // instead of printing the message.
  explicit ErrorCounter(vtkObject* object) {
    callback->SetClientData(&count);
    callback->SetCallback([](vtkObject*, unsigned long, void* data, void*) { ++*static_cast<int*>(data); });
    object->AddObserver(vtkCommand::ErrorEvent, callback);
  }
  vtkSmartPointer<vtkCallbackCommand> callback = vtkSmartPointer<vtkCallbackCommand>::New();
  int count = 0;
};

TEST(CActorText, StoresAtMost255CharactersAndPlacesAbove) {
  CActorText text;
  text.SetText("ignored before the actor");
  EXPECT_STREQ("", text.GetText());
  EXPECT_EQ(nullptr, text.GetProp());
  vtkActor2D* actor = text.GetActor();
  EXPECT_EQ(actor, text.GetActor());
  EXPECT_EQ(11, text.GetMapper()->GetTextProperty()->GetFontSize());
  const double* rgb = text.GetMapper()->GetTextProperty()->GetColor();
  EXPECT_EQ(1.0, rgb[0]);
  // Colour components are not negative, so a zero sum means green and blue are both 0: the default
  // text is pure red at size 11.
  EXPECT_EQ(0.0, rgb[1] + rgb[2]);

  // Of 300 characters 255 remain, both in the actor's own copy and in the mapper's input, so the
  // two cannot show different texts.
  const std::string longText(300, 'x');
  text.SetText(longText.c_str());
  EXPECT_EQ(std::string(255, 'x'), text.GetText());
  EXPECT_EQ(std::string(255, 'x'), text.GetMapper()->GetInput());

  // The text sits 3 units above the requested point: y 20 becomes 23 while x stays 10.
  text.SetDisplayPosition(10, 20);
  EXPECT_EQ(10.0, actor->GetPositionCoordinate()->GetValue()[0]);
  EXPECT_EQ(23.0, actor->GetPositionCoordinate()->GetValue()[1]);

  // Opacity is clamped to 0..1: 1.5 becomes 1, -1 becomes 0, and 0.4 passes unchanged.
  for (const std::pair<double, double>& c : {std::pair<double, double>{1.5, 1.0}, {-1, 0.0}, {0.4, 0.4}}) {
    text.SetOpacity(c.first);
    EXPECT_EQ(c.second, text.GetMapper()->GetTextProperty()->GetOpacity()) << c.first;
  }
  text.Hide();
  EXPECT_EQ(0, actor->GetVisibility());
  text.Show();
  EXPECT_EQ(1, actor->GetVisibility());
  // A negative size ends up as 0 on the text property; the call is not ignored, which would have
  // left the default of 11.
  text.SetFontSize(-4);
  EXPECT_EQ(0, text.GetMapper()->GetTextProperty()->GetFontSize());
  actor->Delete();
}

TEST(CActorText, NoRendererOrNoTextGivesNoSizeAndNoLock) {
  CActorText3D text;
  vtkActor2D* actor = text.GetActor();
  ErrorCounter errors(text.GetMapper());
  // The lock count belongs to the class and other tests may have raised it, so it is compared with
  // this starting value and not with 0.
  const unsigned long locks = vtkOpenGLMacTextMapper::GetLockCount();
  text.SetText("measured by nothing");
  EXPECT_EQ(0, text.GetSize()[0]);
  EXPECT_EQ(0, text.GetSize()[1]);
  // A renderer outside any window: still silent, still (0, 0).
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  text.SetRenderer(renderer);
  EXPECT_EQ(0, text.GetSize()[0]);
  // The renderer is set by now, so this query covers empty text as a separate reason for answering
  // 0.
  text.SetText("");
  EXPECT_EQ(0, text.GetSize()[1]);
  // An unchanged count shows that the size queries gave up before taking the lock, so a text that
  // cannot be measured never waits for another thread's drawing.
  EXPECT_EQ(locks, vtkOpenGLMacTextMapper::GetLockCount());
  EXPECT_EQ(0, errors.count);
  text.SetWorldPosition(1, 2, 3);
  EXPECT_EQ(3.0, text.GetWorldPosition()[2]);
  actor->Delete();
}

TEST(CActorText, SizeQueryWithoutWindowIsReportedOnlyByTheThreadMapper) {
  vtkSmartPointer<vtkTextMapperForThread> mapper = vtkSmartPointer<vtkTextMapperForThread>::New();
  ErrorCounter errors(mapper);
  mapper->SetInput("abc");
  // Both entries start at 7 so that zeros afterwards prove the mapper wrote the result and did not
  // merely return early.
  int size[2] = {7, 7};
  mapper->GetSize(nullptr, size);
  EXPECT_EQ(0, size[0] + size[1]);
  EXPECT_EQ(1, errors.count);

  vtkSmartPointer<vtkOpenGLMacTextMapper> mac = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  ErrorCounter silent(mac);
  mac->SetInput("abc");
  // The first query left zeros behind; without this reset the second mapper could pass by writing
  // nothing.
  size[0] = size[1] = 7;
  mac->GetSize(nullptr, size);
  EXPECT_EQ(0, size[0] + size[1]);
  EXPECT_EQ(0, mac->GetWidth(nullptr) + mac->GetHeight(nullptr));
  EXPECT_EQ(0, silent.count);
}

TEST(CActorText, MapperTypesAndProperties) {
  vtkSmartPointer<vtkOpenGLMacTextMapper> mac = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  vtkSmartPointer<vtkTextMapperForThread> other = vtkSmartPointer<vtkTextMapperForThread>::New();
  EXPECT_STREQ("vtkOpenGLMacTextMapper", mac->GetClassName());
  EXPECT_STREQ("vtkTextMapperForThread", other->GetClassName());
  for (const char* name : {"vtkMapper2D", "vtkAbstractMapper", "vtkAlgorithm", "vtkObject"}) {
    EXPECT_TRUE(mac->IsA(name)) << name;
    EXPECT_TRUE(other->IsA(name)) << name;
  }
  // Neither IsA nor SafeDownCast finds a vtkTextMapper here, so code that looks for text mappers
  // by that class will miss these. The two mapper classes are siblings and do not cast to each
  // other either.
  EXPECT_FALSE(mac->IsA("vtkTextMapper"));
  EXPECT_FALSE(mac->IsA("vtkTextMapperForThread"));
  EXPECT_EQ(nullptr, vtkOpenGLMacTextMapper::SafeDownCast(other));
  vtkSmartPointer<vtkObjectBase> fresh;
  // NewInstance hands over a reference the caller owns. TakeReference adopts it, while a plain
  // assignment would add a second one and leak the object.
  fresh.TakeReference(mac->NewInstance());
  EXPECT_STREQ("vtkOpenGLMacTextMapper", fresh->GetClassName());

  // An equal text changes nothing; a new one marks the mapper.
  mac->SetInput("same");
  const vtkMTimeType t = mac->GetMTime();
  mac->SetInput("same");
  EXPECT_EQ(t, mac->GetMTime());
  mac->SetInput("other");
  EXPECT_LT(t, mac->GetMTime());

  // Shallow copies take the text and the property of the same class only.
  vtkSmartPointer<vtkOpenGLMacTextMapper> copy = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  copy->ShallowCopy(mac);
  EXPECT_STREQ("other", copy->GetInput());
  // The pointers are equal, so the copy shares the text property instead of cloning it: changing
  // the font through one mapper changes the other as well.
  EXPECT_EQ(mac->GetTextProperty(), copy->GetTextProperty());
  other->SetInput("untaken");
  copy->ShallowCopy(other);
  EXPECT_STREQ("other", copy->GetInput());

  std::ostringstream printed;
  mac->Print(printed);
  // TextDims reads 0, 0 because nothing has measured this mapper's text yet.
  for (const char* line : {"Text Property:", "Input: other", "TextDims: 0, 0", "CoordsTime: ",
                           "TCoordsTime: ", "Image:", "Points:", "PolyData:", "Mapper:", "Texture:"}) {
    EXPECT_NE(std::string::npos, printed.str().find(line)) << line;
  }

  // Without a text property the constrained search warns and answers 0.
  copy->SetTextProperty(nullptr);
  EXPECT_EQ(0, copy->SetConstrainedFontSize(nullptr, 100, 20));
  EXPECT_EQ(0, copy->SetConstrainedFontSize(nullptr, 0, 0));
}

// A mapper made by an override registered with VTK's object factory for the class name.
template <class Mapper>
class OverriddenMapper : public Mapper {
 public:
  // An object made with plain new needs InitializeObjectBase to complete VTK's set-up, which the
  // usual New macros do on their own.
  static OverriddenMapper* New() {
    auto* m = new OverriddenMapper;
    m->InitializeObjectBase();
    return m;
  }
  // GetClassName returns this string, which is how the test tells an overridden mapper from a
  // plain one.
  const char* GetClassNameInternal() const override { return "OverriddenMapper"; }
};

template <class Mapper>
class MapperFactory : public vtkObjectFactory {
 public:
  explicit MapperFactory(const char* name) {
    // The fourth argument enables the override from the start. The lambda captures nothing, so it
    // converts to the plain function pointer VTK expects.
    RegisterOverride(name, "OverriddenMapper", "test mapper", 1,
                     []() -> vtkObject* { return OverriddenMapper<Mapper>::New(); });
  }
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test mappers"; }
};

template <class Mapper>
void expectMadeThroughTheFactory(const char* name) {
  auto* factory = new MapperFactory<Mapper>(name);
  factory->InitializeObjectBase();
  // The registry takes a reference of its own, so the one from new is still this function's to
  // release with Delete below.
  vtkObjectFactory::RegisterFactory(factory);
  auto made = vtkSmartPointer<Mapper>::Take(Mapper::New());
  // The registry serves the whole process, so the factory leaves it as soon as the mapper is made;
  // otherwise later tests would receive overridden mappers. The second New below confirms that the
  // class name leads to the plain class again.
  vtkObjectFactory::UnRegisterFactory(factory);
  factory->Delete();
  EXPECT_STREQ("OverriddenMapper", made->GetClassName()) << name;
  auto plain = vtkSmartPointer<Mapper>::Take(Mapper::New());
  EXPECT_STREQ(name, plain->GetClassName());
}

TEST(CActorText, MappersComeFromTheObjectFactory) {
  expectMadeThroughTheFactory<vtkOpenGLMacTextMapper>("vtkOpenGLMacTextMapper");
  expectMadeThroughTheFactory<vtkTextMapperForThread>("vtkTextMapperForThread");
}

TEST(CActorText, LocksAreRecursiveAndPerClass) {
  std::recursive_mutex& mac = vtkOpenGLMacTextMapper::TextLock();
  std::recursive_mutex& other = vtkTextMapperForThread::TextLock();
  EXPECT_NE(&mac, &other);
  std::lock_guard<std::recursive_mutex> outer(mac);
  // This must be an ASSERT: had try_lock failed, the unlock below would give up the level held by
  // outer. One unlock balances one successful try and leaves the mutex held.
  ASSERT_TRUE(mac.try_lock());  // again on the same thread
  mac.unlock();
  // Each flag starts at the opposite of what is expected, so a thread body that did nothing would
  // fail both checks.
  std::atomic<bool> macFree{true}, otherFree{false};
  // The probe needs a second thread, since the owner of a recursive mutex can always take it
  // again. A successful try is undone on that same thread, because only the owner may unlock.
  std::thread([&] {
    macFree = mac.try_lock();
    if (macFree) mac.unlock();
    otherFree = other.try_lock();
    if (otherFree) other.unlock();
  }).join();
  EXPECT_FALSE(macFree);
  EXPECT_TRUE(otherFree);
}

}  // namespace
