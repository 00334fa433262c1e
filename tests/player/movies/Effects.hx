// The filters and a blend mode, each on a square whose surroundings show whether it was drawn:
// a blurred red square spreads red past its edge, a glow puts green around a blue square, a
// drop shadow puts yellow below and right of a white one, and a white square over blue in
// "difference" mode shows blue's complement. A plain green square at the bottom left says the
// first frame was drawn. The tests read the pixels (ShockwaveFlash_e2e_test).
import flash.display.BlendMode;
import flash.display.Shape;
import flash.display.Sprite;
import flash.filters.BlurFilter;
import flash.filters.DropShadowFilter;
import flash.filters.GlowFilter;

class Effects extends Sprite {
    static function main() {
        flash.Lib.current.addChild(new Effects());
    }

    function new() {
        super();
        square(40, 60, 40, 0xFF0000).filters = [new BlurFilter(20, 20, 3)];
        square(160, 60, 40, 0x0000FF).filters = [new GlowFilter(0x00FF00, 1, 16, 16, 4, 3)];
        square(280, 60, 40, 0xFFFFFF).filters = [new DropShadowFilter(12, 45, 0xFFFF00, 1, 2, 2, 4, 3)];
        square(400, 40, 60, 0x3060C0);
        square(410, 50, 40, 0xFFFFFF).blendMode = BlendMode.DIFFERENCE;
        square(0, 240, 80, 0x30C040);
    }

    function square(x:Int, y:Int, size:Int, colour:Int):Shape {
        var s = new Shape();
        s.graphics.beginFill(colour);
        s.graphics.drawRect(0, 0, size, size);
        s.graphics.endFill();
        s.x = x;
        s.y = y;
        addChild(s);
        return s;
    }
}
